/*
 * Keeps one JSON file per unfinished transfer or run record in a folder, so that work cut short
 * can be found and resumed, and lets several processes share that folder. Each TransferJournal has
 * a random owner mark and, before its first write, takes an exclusive flock on "<mark>.lock",
 * which it holds until it is destroyed. interrupted() reads every entry and sets damaged or
 * newer-format files aside. It skips entries whose owner's lock is still held and returns the
 * rest. claim() takes an entry over by renaming its file to a fresh id, which only one process can
 * win, then saves it under its own mark.
 */
#include "s3/journal.h"

#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "s3/wire/crypto.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>
#include <random>
#include <stdexcept>
#include <system_error>

namespace tamsel {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* LOCK_SUFFIX = ".lock";
constexpr const char* DAMAGED_SUFFIX = ".damaged";

auto logger() {
  return log::get("tamsel.s3");
}

// 128 random bits in hex: entry ids and owner marks.
std::string random_id() {
  // Each thread seeds its own generator once, so ids are drawn without a lock.
  thread_local std::mt19937_64 random{std::random_device{}()};
  constexpr std::string_view digits = "0123456789abcdef";
  std::string out;
  for (int half = 0; half < 2; ++half) {
    std::uint64_t bits = random();
    // Sixteen hex digits per 64-bit draw, lowest nibble first, so two draws give 32 characters.
    for (int i = 0; i < 16; ++i, bits >>= 4)
      out += digits[bits & 0xF];
  }
  return out;
}

std::string utc_now() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::array<char, 32> buffer{};
  // This fixed-width UTC form sorts as text in time order, which interrupted() relies on when it
  // orders transfers by started.
  std::strftime(buffer.data(), buffer.size(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer.data();
}

[[noreturn]] void bad(const std::string& why) {
  // interrupted() catches this runtime_error and uses its text as the reason a file is set aside.
  throw std::runtime_error(why);
}

const Json& member(const Json& document, const char* name) {
  const auto it = document.find(name);
  if (it == document.end())
    bad(std::string("\"") + name + "\" is missing");
  return *it;
}

std::string string_of(const Json& document, const char* name) {
  const Json& v = member(document, name);
  if (!v.is_string())
    bad(std::string("\"") + name + "\" is not a string");
  return v.get<std::string>();
}

std::string text_of(const Json& document, const char* name) {
  try {
    return text_from_json(member(document, name));
  } catch (const std::runtime_error& e) {
    // The field's name goes in front, e.g. "\"key\" is not a text".
    bad(std::string("\"") + name + "\" " + e.what());
  }
}

std::int64_t number_of(const Json& document, const char* name) {
  const Json& v = member(document, name);
  // Negative values are refused, as well as non-integers.
  if (!v.is_number_integer() || v.get<std::int64_t>() < 0)
    bad(std::string("\"") + name + "\" is not a whole number");
  return v.get<std::int64_t>();
}

std::string dump(const Json& document) {
  // Two-space indent and a final newline; bytes that are not valid UTF-8 are replaced instead of
  // making dump throw.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Json optional_checksum(const std::optional<wire::ChecksumAlgorithm>& a) {
  return a ? Json(wire::checksum_name(*a)) : Json(nullptr);
}

std::optional<wire::ChecksumAlgorithm> checksum_of(const Json& document, const char* name) {
  const Json& v = member(document, name);
  // null means the plan has no checksum; a name this program does not know makes the whole entry
  // unusable.
  if (v.is_null())
    return std::nullopt;
  if (!v.is_string())
    bad(std::string("\"") + name + "\" is not a checksum's name");
  auto a = wire::checksum_from_name(v.get<std::string>());
  if (!a)
    bad(std::string("\"") + name + "\" names no checksum this program knows");
  return a;
}

// The lock files of processes that hold none any more are removed on the
// way; the marks of running processes stay locked.
bool lock_held(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // No lock file at all means the owner is not running.
  if (fd < 0)
    return false;
  // Only a shared lock refused with EWOULDBLOCK means another process holds the exclusive lock. If
  // the shared lock is granted, the owner is gone and its mark is unlinked; any other failure also
  // counts as not held. Closing the descriptor drops the shared lock again.
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (!held)
    ::unlink(path.c_str());
  ::close(fd);
  return held;
}

} // namespace

// ---- entries ----------------------------------------------------------------------

std::int64_t file_mtime_ns(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return 0;
  return std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

std::int64_t JournalEntry::size() const {
  return kind == JOURNAL_DOWNLOAD ? download.plan.size : multipart.plan.size;
}

std::int64_t JournalEntry::bytes_done() const {
  std::int64_t done = 0;
  if (kind == JOURNAL_DOWNLOAD) {
    for (const auto& p : download.pieces)
      done += p.length;
    return done;
  }
  const wire::MultipartPlan& plan = multipart.plan;
  for (const auto& p : multipart.parts) {
    // Part n starts at (n - 1) * part_size, and the last part may be shorter. With size 25 and
    // part size 10, parts 1 and 3 count 10 + 5 = 15 bytes; a part wholly past the end counts 0.
    const std::int64_t offset = std::int64_t(p.part_number - 1) * plan.part_size;
    done += std::clamp<std::int64_t>(plan.size - offset, 0, plan.part_size);
  }
  return done;
}

Json text_to_json(const std::string& text) {
  // When the check reaches the end of the text, it is stored as a plain JSON string; otherwise its
  // bytes go out as hex, so they survive the JSON text intact.
  if (valid_utf8_prefix(text) == text.size())
    return Json(text);
  return Json{{"hex", wire::hex(text)}};
}

std::string text_from_json(const Json& value) {
  if (value.is_string())
    return value.get<std::string>();
  // Only an object whose single member "hex" holds a string is read as hex.
  if (value.is_object() && value.size() == 1 && value.contains("hex") && value["hex"].is_string()) {
    const std::string& h = value["hex"].get_ref<const std::string&>();
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9')
        return c - '0';
      if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
      return -1;
    };
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
      const int hi = digit(h[i]), lo = digit(h[i + 1]);
      // Decoding stops at the first digit that is not lowercase hex.
      if (hi < 0 || lo < 0)
        break;
      out += static_cast<char>(hi * 16 + lo);
    }
    // Accepted only if every digit was used: "6a6" decodes one byte from three digits, 2 != 3, so
    // it is refused.
    if (out.size() * 2 == h.size())
      return out;
  }
  throw std::runtime_error("is not a text");
}

Json entry_to_json(const JournalEntry& e) {
  Json j = Json::object();
  // format is written first and tells interrupted() whether this program can read the file.
  j["format"] = JOURNAL_FORMAT;
  j["kind"] = e.kind;
  j["owner"] = e.owner;
  j["started"] = e.started;
  j["profile"] = text_to_json(e.profile);
  j["source"] = e.source;
  j["endpoint"] = text_to_json(e.endpoint);
  if (e.kind == JOURNAL_COPY) {
    j["source_bucket"] = text_to_json(e.source_bucket);
    j["source_key"] = text_to_json(e.source_key);
    // A copy's source ETag lives in the multipart plan, next to its upload ID.
    j["source_etag"] = text_to_json(e.multipart.plan.source_etag);
  }
  j["bucket"] = text_to_json(e.bucket);
  j["key"] = text_to_json(e.key);
  if (e.kind == JOURNAL_UPLOAD) {
    j["local_path"] = text_to_json(e.local_path.string());
    j["local_size"] = e.local_size;
    j["local_mtime_ns"] = e.local_mtime_ns;
  }
  if (e.kind == JOURNAL_DOWNLOAD) {
    const wire::DownloadPlan& p = e.download.plan;
    j["local_path"] = text_to_json(e.local_path.string());
    j["etag"] = text_to_json(p.etag);
    j["version_id"] = text_to_json(p.version_id);
    j["size"] = p.size;
    j["temp_path"] = text_to_json(p.temp.string());
    j["pieces_by"] = p.by_part ? "part" : "range";
    j["piece_size"] = p.piece_size;
    j["pieces"] = p.pieces;
    Json done = Json::array();
    for (const auto& piece : e.download.pieces)
      done.push_back(Json{{"piece", piece.index},
                          {"offset", piece.offset},
                          {"length", piece.length},
                          {"crc32c", piece.crc32c}});
    j["done"] = std::move(done);
  } else {
    const wire::MultipartPlan& p = e.multipart.plan;
    j["upload_id"] = text_to_json(p.upload_id);
    j["size"] = p.size;
    j["part_size"] = p.part_size;
    j["checksum_algorithm"] = optional_checksum(p.checksum);
    Json parts = Json::array();
    for (const auto& part : e.multipart.parts) {
      Json one{{"part", part.part_number}, {"etag", text_to_json(part.etag)}};
      // A part's checksum is written only when it has one; reading it back gives the part the
      // plan's algorithm.
      if (!part.checksum.empty())
        one["checksum"] = text_to_json(part.checksum);
      parts.push_back(std::move(one));
    }
    j["parts"] = std::move(parts);
  }
  if (e.workflow)
    j["workflow"] = text_to_json(e.workflow->string());
  return j;
}

// Fails with a runtime_error naming the first bad field; format is not checked here but by
// interrupted().
JournalEntry entry_from_json(const Json& j) {
  if (!j.is_object())
    bad("it is not a JSON object");
  JournalEntry e;
  e.kind = string_of(j, "kind");
  if (e.kind != JOURNAL_UPLOAD && e.kind != JOURNAL_DOWNLOAD && e.kind != JOURNAL_COPY)
    bad("\"kind\" is not a transfer's");
  e.owner = string_of(j, "owner");
  e.started = string_of(j, "started");
  e.profile = text_of(j, "profile");
  e.source = string_of(j, "source");
  e.endpoint = text_of(j, "endpoint");
  e.bucket = text_of(j, "bucket");
  e.key = text_of(j, "key");
  // Every kind needs a bucket and a key.
  if (e.bucket.empty() || e.key.empty())
    bad("the bucket or the key is empty");
  if (e.kind == JOURNAL_DOWNLOAD) {
    e.local_path = text_of(j, "local_path");
    wire::DownloadPlan& p = e.download.plan;
    p.bucket = e.bucket;
    p.key = e.key;
    p.etag = text_of(j, "etag");
    p.version_id = text_of(j, "version_id");
    p.size = number_of(j, "size");
    p.temp = text_of(j, "temp_path");
    const std::string by = string_of(j, "pieces_by");
    if (by != "part" && by != "range")
      bad("\"pieces_by\" is neither \"part\" nor \"range\"");
    p.by_part = by == "part";
    p.piece_size = number_of(j, "piece_size");
    p.pieces = number_of(j, "pieces");
    const Json& done = member(j, "done");
    if (!done.is_array())
      bad("\"done\" is not a list");
    for (const Json& d : done) {
      if (!d.is_object())
        bad("a piece is not an object");
      const std::int64_t crc = number_of(d, "crc32c");
      // The CRC32C must fit the 32 bits it is cast to.
      if (crc > 0xFFFFFFFFll)
        bad("a piece's CRC32C is too large");
      e.download.pieces.push_back({number_of(d, "piece"), number_of(d, "offset"),
                                   number_of(d, "length"), static_cast<std::uint32_t>(crc)});
    }
  } else {
    if (e.kind == JOURNAL_UPLOAD) {
      e.local_path = text_of(j, "local_path");
      e.local_size = number_of(j, "local_size");
      e.local_mtime_ns = number_of(j, "local_mtime_ns");
    } else {
      e.source_bucket = text_of(j, "source_bucket");
      e.source_key = text_of(j, "source_key");
      e.multipart.plan.source_etag = text_of(j, "source_etag");
    }
    wire::MultipartPlan& p = e.multipart.plan;
    p.bucket = e.bucket;
    p.key = e.key;
    p.upload_id = text_of(j, "upload_id");
    p.size = number_of(j, "size");
    p.part_size = number_of(j, "part_size");
    p.checksum = checksum_of(j, "checksum_algorithm");
    // The part size must be at least 1, since bytes_done places each part at a multiple of it.
    if (p.upload_id.empty() || p.part_size <= 0)
      bad("the upload ID or the part size is missing");
    const Json& parts = member(j, "parts");
    if (!parts.is_array())
      bad("\"parts\" is not a list");
    for (const Json& one : parts) {
      if (!one.is_object())
        bad("a part is not an object");
      wire::CompletedPart part;
      const std::int64_t n = number_of(one, "part");
      // Numbers outside 1 to wire::MAX_PARTS are refused before the narrowing cast to int.
      if (n < 1 || n > wire::MAX_PARTS)
        bad("a part number is outside 1 to 10000");
      part.part_number = static_cast<int>(n);
      part.etag = text_of(one, "etag");
      if (one.contains("checksum")) {
        part.checksum = text_of(one, "checksum");
        part.checksum_algorithm = p.checksum;
      }
      e.multipart.parts.push_back(std::move(part));
    }
  }
  if (j.contains("workflow"))
    e.workflow = fs::path(text_of(j, "workflow"));
  return e;
}

// The code is fixed as ResumeMismatch, and the entry rides along; its bucket and key are read by
// the base before the entry is moved into the field.
ResumeMismatch::ResumeMismatch(std::string message, JournalEntry entry_)
    : TamselError(std::move(message), "ResumeMismatch", entry_.bucket, entry_.key),
      entry(std::move(entry_)) {}

// ---- the folder -------------------------------------------------------------------

TransferJournal::TransferJournal(fs::path dir) : _dir(std::move(dir)), _owner(random_id()) {}

TransferJournal::~TransferJournal() {
  // The mark is unlinked while still locked and only then closed, so no other process finds it
  // unlocked while it exists.
  if (_lock_fd >= 0) {
    ::unlink((_dir / (_owner + LOCK_SUFFIX)).c_str());
    ::close(_lock_fd);
  }
}

fs::path TransferJournal::in(const fs::path& config_dir) {
  return config_dir / "journal";
}

// The lock is taken under a name of its own and only then given its real
// one, so that no other process can find the mark unlocked and remove it
// between its creation and the lock.
void TransferJournal::_lock() {
  // _mutex guards _lock_fd, so the threads of one journal share a single lock that is taken once.
  std::scoped_lock lock(_mutex);
  if (_lock_fd >= 0)
    return;
  fs::create_directories(_dir);
  fs::path temp;
  const int fd = create_unique_file(_dir, ".tamsel-lock-", 0600, temp);
  if (fd < 0)
    throw fs::filesystem_error("cannot create the journal's lock", _dir,
                               std::error_code(errno, std::generic_category()));
  // If locking or renaming fails, the temporary file is removed and the journal stays unlocked, so
  // a later call tries again.
  if (::flock(fd, LOCK_EX) != 0 ||
      ::rename(temp.c_str(), (_dir / (_owner + LOCK_SUFFIX)).c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    ::close(fd);
    throw fs::filesystem_error("cannot lock the journal", _dir,
                               std::error_code(err, std::generic_category()));
  }
  _lock_fd = fd;
}

bool TransferJournal::owner_alive(const std::string& owner) {
  // This journal's own mark is alive without looking at the folder.
  if (owner == _owner)
    return true;
  // A mark is a plain name; anything else cannot be one of ours.
  if (owner.empty() || owner.find_first_not_of("0123456789abcdef") != std::string::npos)
    return false;
  return lock_held(_dir / (owner + LOCK_SUFFIX));
}

TransferJournal::Scan TransferJournal::interrupted() {
  Scan scan;
  std::error_code ec;
  std::vector<fs::path> files;
  // An error on the folder, such as its not existing, ends the listing with what was gathered so
  // far, so a missing folder gives an empty scan.
  for (fs::directory_iterator it(_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    // Dot-names, such as the ".tamsel-" files _write passes as its prefix, are skipped. Files set
    // aside end in .damaged and are not read again either.
    if (p.extension() == ".json" && !p.filename().string().starts_with("."))
      files.push_back(p);
  }
  // Sorted by name, so the scan order does not depend on the directory's listing order.
  std::sort(files.begin(), files.end());
  std::map<std::string, bool> alive;
  for (const fs::path& file : files) {
    std::string problem;
    const std::optional<std::string> text = read_text_file(file, problem);
    if (!text)
      continue; // gone meanwhile (taken over or finished), or unreadable for now
    std::string why;
    Json document;
    try {
      document = Json::parse(*text);
      if (!document.is_object())
        bad("it is not a JSON object");
      const auto format = document.find("format");
      if (format == document.end() || !format->is_number_integer() || format->get<int>() < 1)
        bad("it has no format version");
      // A file from a newer format is not parsed further and is set aside like a damaged one.
      if (format->get<int>() > JOURNAL_FORMAT) {
        why = "it was written by a newer version of Tamsel";
      } else {
        const std::string owner = string_of(document, "owner");
        // Each owner's lock file is checked once per scan, however many entries it has.
        auto [place, fresh] = alive.try_emplace(owner, false);
        if (fresh)
          place->second = owner_alive(owner);
        // Entries of running owners, this journal's included, are left untouched.
        if (place->second)
          continue;
        const std::string id = file.stem().string();
        // Run records are returned as raw documents; transfers are parsed, and a parse failure
        // sets the file aside.
        if (string_of(document, "kind") == JOURNAL_RUN) {
          scan.records.push_back({id, std::move(document)});
        } else {
          JournalEntry entry = entry_from_json(document);
          entry.id = id;
          scan.transfers.push_back(std::move(entry));
        }
        continue;
      }
    } catch (const Json::exception&) {
      // nlohmann's own exceptions, from parsing or from reading a value, all count as incomplete
      // JSON.
      why = "it is not complete JSON";
    } catch (const std::runtime_error& e) {
      why = e.what();
    }
    fs::path aside = file;
    aside += DAMAGED_SUFFIX;
    std::error_code moved;
    // A failed rename is reported in the sentence instead of thrown, so one stuck file does not
    // stop the scan; it is met again on the next scan.
    fs::rename(file, aside, moved);
    std::string sentence =
        "The transfer journal file \"" + file.string() + "\" cannot be used (" + why + ")";
    sentence += moved ? "; it could not be set aside: " + moved.message() + "."
                      : " and was set aside as \"" + aside.filename().string() + "\".";
    logger()->warn("{}", sentence);
    scan.problems.push_back(std::move(sentence));
  }
  // Oldest first by started; stable, so entries with equal times keep the file-name order.
  std::stable_sort(
      scan.transfers.begin(), scan.transfers.end(),
      [](const JournalEntry& a, const JournalEntry& b) { return a.started < b.started; });
  return scan;
}

void TransferJournal::_write(std::string& id, Json document) {
  // The lock comes before the first file, so a file carrying this owner mark never exists while
  // the mark is unlocked.
  _lock();
  // A first save draws a fresh id and hands it back through the reference.
  if (id.empty())
    id = random_id();
  // The mark is written here whatever the document held, so every saved file names this journal as
  // owner.
  document["owner"] = _owner;
  write_atomically(_dir / (id + ".json"), dump(document), ".tamsel-", NewFileMode::Private);
}

void TransferJournal::save(JournalEntry& entry) {
  entry.owner = _owner;
  // started is set once and kept through later saves and claims.
  if (entry.started.empty())
    entry.started = utc_now();
  _write(entry.id, entry_to_json(entry));
}

void TransferJournal::save(JournalRecord& record) {
  if (!record.document.contains("started"))
    record.document["started"] = utc_now();
  _write(record.id, record.document);
}

// Only one process can move a file away from its name: whoever does, owns
// the entry.
bool TransferJournal::_rename_to_new_id(std::string& id) {
  // The lock is taken before the rename, so the mark is live by the time the entry is saved under
  // it.
  _lock();
  const std::string fresh = random_id();
  if (::rename((_dir / (id + ".json")).c_str(), (_dir / (fresh + ".json")).c_str()) != 0) {
    // ENOENT means another process renamed or removed the file first, so the claim is lost; any
    // other failure is thrown.
    if (errno == ENOENT)
      return false;
    throw fs::filesystem_error("cannot take over a journal entry", _dir / (id + ".json"),
                               std::error_code(errno, std::generic_category()));
  }
  id = fresh;
  return true;
}

bool TransferJournal::claim(JournalEntry& entry) {
  if (entry.owner == _owner)
    return true;
  if (!_rename_to_new_id(entry.id))
    return false;
  // The save rewrites the file under its new id with this journal's mark.
  save(entry);
  return true;
}

bool TransferJournal::claim(JournalRecord& record) {
  // A record with no owner member compares as empty and is never taken for this journal's.
  if (record.document.value("owner", std::string()) == _owner)
    return true;
  if (!_rename_to_new_id(record.id))
    return false;
  save(record);
  return true;
}

void TransferJournal::remove(const std::string& id) {
  // An entry never saved has no file; removal errors, such as the file being gone already, are
  // ignored.
  if (id.empty())
    return;
  std::error_code ignored;
  fs::remove(_dir / (id + ".json"), ignored);
}

} // namespace tamsel
