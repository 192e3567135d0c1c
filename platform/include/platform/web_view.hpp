#pragma once
// The payment window: a separate window with an embedded web view, for pages
// that must be as trustworthy inside the application as in a browser.
//
// WebKit is loaded the first time a page is opened, never at start-up. The
// window's header shows the page's host and whether the connection is
// secure; a certificate error stops the load (it is never accepted); links
// to other sites, and pages that ask for a new window, open in the default
// browser. Cookies and storage live in a private folder under the
// application's cache ("webview"), shared with nothing else.
#include <functional>
#include <string>

#include "platform/plugin.hpp"

namespace zelk::platform {

class WebView : public Plugin {
 public:
  static constexpr const char* kName = "web_view";

  // The window's texts in the application's language.
  struct Texts {
    std::string secure;            // beside the host of an https page without errors
    std::string notSecure;         // any other page
    std::string certificateError;  // a page whose certificate was refused
  };

  // Opens `url` (http or https with a host; anything else is refused) in the
  // window, creating it and loading WebKit when needed. done(ok) runs on a
  // later turn: false when the link was refused or WebKit cannot be loaded.
  virtual void open(const std::string& url, const Texts& texts,
                    std::function<void(bool ok)> done) = 0;
  // Closes the window and forgets every cookie and stored item of its pages.
  virtual void clearData() = 0;
  // Whether WebKit has been loaded in this process.
  virtual bool loaded() const = 0;
};

// Only web pages are ever opened: http or https with a host. The URL
// launcher and the payment window share this rule.
bool isWebLink(const std::string& url);

}  // namespace zelk::platform
