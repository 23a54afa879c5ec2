#include "config/keychain_secret_store.h"

namespace tamsel {

std::shared_ptr<SecretStore> make_keychain_secret_store() { return default_secret_store(); }

}  // namespace tamsel
