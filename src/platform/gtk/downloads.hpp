// Downloads WebKit cannot make itself: addresses of the application's own
// schemes (WebKit's network side does not know them, and such a download
// fails before it asks for a destination).
#pragma once

#include <webkit2/webkit2.h>

namespace platform::gtk {

class GtkApp;
class WebWindow;

// Main thread, from the web context's "download-started". When `download`
// fetches an address of a scheme the application registered and `window` has
// a download handler, cancels WebKit's own download and answers true; then,
// from the main loop, asks the window's download handler for the destination
// (a dialog; the main thread waits for it), asks the scheme's handler for the
// address in-process (GET, as the page would) and, for a 200 answer only,
// writes the body to the destination with the atomic write (on the blocking
// pool for an answer on the main thread, else on the thread that answered).
// A refusal, another status or an unanswered request writes nothing.
// Answers false, changing nothing, for every other download.
bool take_over_scheme_download(GtkApp& app, WebWindow& window, WebKitDownload* download);

}  // namespace platform::gtk
