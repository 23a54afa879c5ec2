#include "ui/profile_manager.h"

namespace tamsel {

namespace {
ProfileManagerRunner& runner() {
  static ProfileManagerRunner r;
  return r;
}
} // namespace

void set_profile_manager_runner(ProfileManagerRunner r) {
  runner() = std::move(r);
}

void run_profile_manager(ConfigStore& store, QWidget* parent) {
  if (runner())
    runner()(store, parent);
}

} // namespace tamsel
