// A drop target that saves the way X11 file managers do (XDND version 5 with
// the direct-save protocol XdndDirectSave0), for the end-to-end test of drags
// out of the program:
//
//   xds_target X Y W H FOLDER
//
// maps a window at X,Y (W×H) that takes drops. On a drop of data offering
// XdndDirectSave0 it reads the proposed name from the source window, writes
// back file://FOLDER/NAME, asks the source to save, prints what the source
// answered ("S", "F" or "E") and the URI, and exits: 0 for "S", 1 otherwise,
// 2 when the drop offered no direct save. Gives up after 60 seconds.
#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Connection shared by the helpers below; main opens it before any of them runs.
xcb_connection_t* c;

xcb_atom_t atom(const char* name) {
  // only_if_exists is 0, so the server creates the atom when it is new; a failed request gives
  // XCB_ATOM_NONE.
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  free(r);
  return a;
}

// Sends a format-32 client message of five words. With an empty event mask the server delivers it
// to the client that created the destination window, and the flush sends it at once.
void client_message(xcb_window_t to, xcb_atom_t type, const uint32_t data[5]) {
  xcb_client_message_event_t ev;
  memset(&ev, 0, sizeof ev);
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.window = to;
  ev.type = type;
  ev.format = 32;
  memcpy(ev.data.data32, data, 5 * sizeof(uint32_t));
  xcb_send_event(c, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
  xcb_flush(c);
}

char* property(xcb_window_t w, xcb_atom_t prop, int* length) {
  // The length argument counts 32-bit units, so at most 64 KiB is read.
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      c, xcb_get_property(c, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 16384), nullptr);
  if (!r)
    return nullptr;
  *length = xcb_get_property_value_length(r);
  // One extra byte holds the terminator so callers can print the value; the caller frees the
  // result, and nullptr means no reply.
  char* out = static_cast<char*>(malloc(static_cast<size_t>(*length) + 1));
  memcpy(out, xcb_get_property_value(r), static_cast<size_t>(*length));
  out[*length] = 0;
  free(r);
  return out;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: xds_target X Y W H FOLDER\n");
    // Exit code 3 keeps setup failures apart from the drop results 0, 1 and 2.
    return 3;
  }
  c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    fprintf(stderr, "no X display\n");
    return 3;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t win = xcb_generate_id(c);
  // Values follow the mask bits in ascending order: background pixel, override-redirect on so no
  // window manager moves the window, then the events to receive.
  const uint32_t values[] = {screen->white_pixel, 1,
                             XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, static_cast<int16_t>(atoi(argv[1])),
                    static_cast<int16_t>(atoi(argv[2])), static_cast<uint16_t>(atoi(argv[3])),
                    static_cast<uint16_t>(atoi(argv[4])), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  const xcb_atom_t aware = atom("XdndAware"), enter = atom("XdndEnter"),
                   position = atom("XdndPosition"), status = atom("XdndStatus"),
                   drop = atom("XdndDrop"), finished = atom("XdndFinished"),
                   leave = atom("XdndLeave"), copy = atom("XdndActionCopy"),
                   selection = atom("XdndSelection"), type_list = atom("XdndTypeList"),
                   xds = atom("XdndDirectSave0"), text_plain = atom("text/plain"),
                   reply_property = atom("XDS_REPLY");
  const uint32_t version = 5;
  // An XdndAware property holding version 5 is what makes drag sources treat this window as a
  // target.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, aware, XCB_ATOM_ATOM, 32, 1, &version);
  xcb_map_window(c, win);
  xcb_flush(c);
  // Tells the test the window is mapped, so it may start the drag.
  printf("ready\n");
  fflush(stdout);

  xcb_window_t source = XCB_WINDOW_NONE;
  int offers_xds = 0;
  char uri[4096] = "";
  // SIGALRM ends the process by default, which gives the 60-second limit.
  alarm(60);
  xcb_generic_event_t* ev;
  while ((ev = xcb_wait_for_event(c))) {
    // Clearing the top bit folds events sent with SendEvent into their plain kind.
    const uint8_t kind = ev->response_type & 0x7f;
    if (kind == XCB_CLIENT_MESSAGE) {
      const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(ev);
      const uint32_t* d = m->data.data32;
      if (m->type == enter) {
        // Word 0 of XdndEnter is the source window, kept for reading its property and for
        // XdndFinished.
        source = d[0];
        offers_xds = 0;
        if (d[1] & 1) { /* more than three types: in the source's list */
          int n = 0;
          xcb_get_property_reply_t* r = xcb_get_property_reply(
              c, xcb_get_property(c, 0, source, type_list, XCB_ATOM_ATOM, 0, 1024), nullptr);
          if (r) {
            // The value length is in bytes, four per atom.
            n = xcb_get_property_value_length(r) / 4;
            const auto* types = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
            for (int i = 0; i < n; ++i)
              offers_xds |= types[i] == xds;
            free(r);
          }
        } else {
          // Without that flag the offered types sit in words 2 to 4.
          for (int i = 2; i < 5; ++i)
            offers_xds |= d[i] == xds;
        }
      } else if (m->type == position) {
        // Word 1 bit 0 accepts the drop and word 4 names the copy action, both only when direct
        // save was offered.
        const uint32_t reply[5] = {win, offers_xds ? 1u : 0u, 0, 0, offers_xds ? copy : 0};
        client_message(d[0], status, reply);
      } else if (m->type == leave) {
        source = XCB_WINDOW_NONE;
      } else if (m->type == drop) {
        if (!offers_xds) {
          printf("no direct save offered\n");
          return 2;
        }
        int length = 0;
        char* name = property(source, xds, &length);
        if (!name || length == 0) {
          printf("no proposed name\n");
          return 1;
        }
        snprintf(uri, sizeof uri, "file://%s/%s", argv[5], name);
        printf("proposed: %s\n", name);
        free(name);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, source, xds, text_plain, 8,
                            static_cast<uint32_t>(strlen(uri)), uri);
        // Asks the source to convert XdndSelection to XdndDirectSave0 into XDS_REPLY on this
        // window, with the drop's timestamp from word 2; the answer arrives as a SelectionNotify.
        xcb_convert_selection(c, win, selection, xds, reply_property, d[2]);
        xcb_flush(c);
      }
    } else if (kind == XCB_SELECTION_NOTIFY) {
      const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(ev);
      int length = 0;
      char* answer =
          n->property == XCB_ATOM_NONE ? nullptr : property(win, reply_property, &length);
      printf("answer: %s\nuri: %s\n", answer ? answer : "(none)", uri);
      const uint32_t done[5] = {win, 1, copy, 0, 0};
      client_message(source, finished, done);
      // Only a one-byte answer "S" counts as success.
      const int ok = answer && length == 1 && answer[0] == 'S';
      free(answer);
      free(ev);
      xcb_disconnect(c);
      return ok ? 0 : 1;
    }
    free(ev);
  }
  // Reached only when the connection closes before any answer.
  return 1;
}
