#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace tamsel {

inline constexpr const char* KEYRING_HINT =
    "On Linux a Secret Service provider (GNOME Keyring, KWallet, KeePassXC) must be installed, "
    "running and unlocked.";

// The secret store is unavailable or failed: "OS keyring unavailable: {detail}. {hint}".
class SecretStoreError : public std::runtime_error {
public:
  explicit SecretStoreError(const std::string& detail);
  std::string detail;
};

// Where secrets live, by (service, account). Implementations raise
// SecretStoreError for every failure other than a missing entry.
class SecretStore {
public:
  virtual ~SecretStore() = default;
  // The stored value, or "" when there is no entry.
  virtual std::string read(const std::string& service, const std::string& account) = 0;
  // Creates or replaces the entry.
  virtual void write(const std::string& service, const std::string& account,
                     const std::string& value) = 0;
  // Removes the entry; a missing entry is not an error.
  virtual void remove(const std::string& service, const std::string& account) = 0;
};

// Kept in memory only: for tests and for builds without a desktop store.
std::shared_ptr<SecretStore> make_memory_secret_store();

// The backend a ConfigStore uses when none is given. The program installs the
// desktop one at start-up; until then (and in the Qt-free core) it is a store
// that reports itself unavailable.
std::shared_ptr<SecretStore> default_secret_store();
void set_default_secret_store(std::shared_ptr<SecretStore> store);

} // namespace tamsel
