// The module's entry: the login window's makers on the browser engine, handed to the client that loaded it.
#include "Login/WebViewsEntry.h"

#include "Login/Web/LoginWebViews.h"

extern "C" __attribute__((visibility("default"))) int qv_login_web_views(int version, std::size_t size,
                                                                          LoginWebViews *out)
{
    static_assert(std::is_same_v<decltype(&qv_login_web_views), WebViewsEntry::Function>);
    if (version != WebViewsEntry::kVersion || size != sizeof(LoginWebViews) || out == nullptr)
        return -1;
    *out = LoginWeb::makers();
    return 0;
}
