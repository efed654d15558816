// Every download of every webview is the shell's decision, never WebKit's default (which saves under
// the name the page chose and, when that name exists, deletes the file it meant not to replace).
//
// Each webview decides the downloads it starts (WebviewImpl::decide_download):
// - in an app-content webview, a download of an address of the app's own content while one of its
//   documents is shown is saved in the download folder on a name nothing holds; any other (a remote
//   address, whoever asked for it, or a download while another document is shown) is cancelled before
//   a file is made;
// - the browser webview, which shows the web, asks the user where to save each one.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include <string_view>

namespace window_shell {

enum class DownloadChoice { Refuse, SaveInDownloads, AskUser };

// The webview's decision for a download it started; carried by the WebKitWebView as object data.
using DownloadDecider = std::function<DownloadChoice(WebKitDownload*)>;
void set_download_decider(WebKitWebView* view, DownloadDecider decider);

// Sends each download of the context's webviews to its webview's decider; a download of no webview, or
// of one without a decider, is refused. The handler holds nothing, so it may live as long as the context.
void decide_downloads(WebKitWebContext* context);

// The refusal's log line, for the downloads a webview stops before they start.
void log_refused_download(std::string_view address);

// True when WebKit would turn the response into a download: an attachment, or a type it cannot show.
bool becomes_download(WebKitResponsePolicyDecision* decision);

// The address a download was asked from.
std::string download_address(WebKitDownload* download);

}  // namespace window_shell
