#pragma once

#include <functional>

class QWidget;

namespace tamsel {

class ConfigStore;

// Runs the profile manager modally over `parent`.
void run_profile_manager(ConfigStore& store, QWidget* parent);

// Tests replace the dialog with a function that changes the store directly.
using ProfileManagerRunner = std::function<void(ConfigStore&, QWidget*)>;
void set_profile_manager_runner(ProfileManagerRunner runner);

} // namespace tamsel
