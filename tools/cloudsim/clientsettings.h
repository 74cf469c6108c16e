#pragma once
// The hand-over of the account web service's address to a client: cloudsim writes it into the
// client's user defaults below the home the client runs with (QV_HOME_OVERRIDE), through the
// client's own store, and takes it out again on exit when it is still the one it wrote.

#include <string>

namespace cloudsim {

// The user-defaults key the client reads the service's base address from.
extern const char *const kAccountServiceUrlKey;
// The About page's QQ contact, which a deployment sets and the test cloud sets to kTestSupportQQ.
extern const char *const kSupportQQKey;
extern const char *const kTestSupportQQ;

// The client's user-defaults file for this home. It sets the process environment for a moment: call it
// before any other thread runs.
std::string clientDefaultsPath(const std::string &home);

// Stores url under the key in that file, and the test cloud's QQ contact; false (with the reason) when it
// cannot be written.
bool writeClientServiceUrl(const std::string &defaultsPath, const std::string &url, std::string &error);

// Removes the key (and the QQ contact) when it still holds url (another cloudsim may have written its own since).
void clearClientServiceUrl(const std::string &defaultsPath, const std::string &url);

// Makes the login form offer the test account: when the client remembers no accounts yet (no user.plist
// beside its user defaults), the account's name becomes the one remembered account. Names only; the
// password is never written. False (with the reason) when the file cannot be written.
bool offerClientAccount(const std::string &defaultsPath, const std::string &account, std::string &error);

} // namespace cloudsim
