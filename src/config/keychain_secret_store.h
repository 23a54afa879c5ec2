#pragma once

#include "config/secret_store.h"

#include <memory>

namespace tamsel {

// The desktop's secret store through QtKeychain (on Linux the Secret Service
// over D-Bus). Needs a QCoreApplication.
std::shared_ptr<SecretStore> make_keychain_secret_store();

} // namespace tamsel
