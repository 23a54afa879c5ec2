/*
 * Defines the secret-store error, an in-memory store and the process-wide default backend. The
 * default lives in a function-local static guarded by default_mutex and starts as a store whose
 * every call throws SecretStoreError. set_default_secret_store replaces it, and
 * default_secret_store hands out a shared pointer, so a caller keeps the backend it received even
 * after the default changes.
 */
#include "config/secret_store.h"

#include <map>
#include <mutex>
#include <utility>

namespace tamsel {

// e.g. detail "no secret store backend" gives "OS keyring unavailable: no secret store backend. "
// followed by KEYRING_HINT, while detail keeps only the bare text.
SecretStoreError::SecretStoreError(const std::string& detail_)
    : std::runtime_error("OS keyring unavailable: " + detail_ + ". " + KEYRING_HINT),
      detail(detail_) {}

namespace {

// Entries are keyed by the (service, account) pair, and every operation takes the mutex, so worker
// threads may share one instance.
class MemorySecretStore final : public SecretStore {
public:
  std::string read(const std::string& service, const std::string& account) override {
    std::scoped_lock lock(_mutex);
    auto it = _entries.find({service, account});
    return it == _entries.end() ? std::string() : it->second;
  }
  void write(const std::string& service, const std::string& account,
             const std::string& value) override {
    std::scoped_lock lock(_mutex);
    _entries[{service, account}] = value;
  }
  void remove(const std::string& service, const std::string& account) override {
    std::scoped_lock lock(_mutex);
    _entries.erase({service, account});
  }

private:
  std::mutex _mutex;
  std::map<std::pair<std::string, std::string>, std::string> _entries;
};

class UnavailableSecretStore final : public SecretStore {
public:
  std::string read(const std::string&, const std::string&) override { fail(); }
  void write(const std::string&, const std::string&, const std::string&) override { fail(); }
  void remove(const std::string&, const std::string&) override { fail(); }

private:
  [[noreturn]] static void fail() { throw SecretStoreError("no secret store backend"); }
};

std::mutex default_mutex;
// The function-local static is built on first use, so the unavailable store exists before any
// caller can reach the slot.
std::shared_ptr<SecretStore>& default_slot() {
  static std::shared_ptr<SecretStore> store = std::make_shared<UnavailableSecretStore>();
  return store;
}

} // namespace

std::shared_ptr<SecretStore> make_memory_secret_store() {
  return std::make_shared<MemorySecretStore>();
}

std::shared_ptr<SecretStore> default_secret_store() {
  std::scoped_lock lock(default_mutex);
  return default_slot();
}

void set_default_secret_store(std::shared_ptr<SecretStore> store) {
  std::scoped_lock lock(default_mutex);
  default_slot() = std::move(store);
}

} // namespace tamsel
