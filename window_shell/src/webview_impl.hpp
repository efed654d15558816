// A webview of a window: its WebKit view with its own user content manager (the bridge scripts for the
// documents of the program's own content), the call handler, page-load reports and the outbox of channel
// messages.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_navigations.hpp"
#include "channel_outbox.hpp"
#include "downloads.hpp"
#include "file_drop.hpp"
#include "gobject_ptr.hpp"
#include "window_shell/app.hpp"

namespace window_shell {

class AppImpl;
class MainQueue;
class StreamedReplies;

class WebviewImpl final : public Webview, public std::enable_shared_from_this<WebviewImpl> {
    struct Key {};  // only create() constructs, yet make_shared needs a public constructor

public:
    struct Handlers {
        PageLoadHandler on_page_load;
        NewWindowHandler on_new_window;
        bool remote_content = false;
    };
    WebviewImpl(Key, AppImpl& app, std::string label, std::string window_label, Handlers handlers);
    // On the main thread. The view is not loaded yet; call navigate().
    static std::shared_ptr<WebviewImpl> create(AppImpl& app, std::string label, std::string window_label,
                                               Handlers handlers);
    ~WebviewImpl() override;

    const std::string& label() const override { return label_; }
    std::string url() const override;
    std::string own_document_url() const override { return live_url_; }
    void eval(std::string script) override;
    void emit_page_event(std::string name, std::string detail_json) override;
    void reload() override;
    void navigate(std::string url) override;
    bool with_native(std::function<void(WebKitWebView*)> fn) override;
    std::optional<std::string> print(PrintPageSetup setup, PrintSettings settings, PrintReportHandler on_report) override;
    std::optional<std::string> print_with_dialog(PrintPageSetup setup, std::string parent_window_label,
                                                 PrintDialogHandler on_answer, PrintReportHandler on_report) override;
    const std::string& window_label() const override { return window_label_; }
    void set_visible(bool visible) override;
    void focus() override;
    std::optional<std::string> set_bounds(double x, double y, double width, double height) override;
    std::optional<std::string> close() override;

    // ---- main thread ----
    GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
    void execute_editing_command(const char* command);
    FileDrop* file_drop() const { return file_drop_.get(); }
    // Lets go of every WebKit object; the webview is gone from here on.
    void teardown();

    // Any thread: queues the message for the page that made the channel (`page`, the outbox's page at the
    // time of its call); waits while the channel is full, except on the main thread. False when that page
    // or the webview is gone.
    bool send_channel(std::uint64_t page, std::uint64_t id, std::string json_text);

private:
    void release_view_objects();

    // Main thread.
    const std::shared_ptr<const Channel::Sender>& page_channel_sender();
    void connect();
    void connect_app_content();
    void flush_channels();
    // The one way anything of the native side enters a page of this webview: `body` runs in the shell's
    // world, and for app content only in a document of the program's own content (kAppDocumentGate).
    void deliver(std::string_view body, GVariant* arguments, GAsyncReadyCallback done, gpointer data);
    static void on_delivered(GObject* view, GAsyncResult* result, gpointer delivery);
    void report_load(PageLoadEvent::Kind kind);

    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                      gpointer self);
    static gboolean on_document_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                        gpointer self);
    static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void on_uri_changed(GObject* view, GParamSpec*, gpointer self);
    static void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request,
                                         gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    DownloadChoice decide_download(WebKitDownload* download);
    // An address of the program's own content: one of its schemes at localhost, or a blob of one.
    bool own_content_address(std::string_view address) const;
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    // A load of the main frame that the app did not start, stopped before it commits (AppNavigations).
    bool stop_foreign_navigation(WebKitResponsePolicyDecision* response);
    void permit_back_forward(WebKitNavigationPolicyDecision* decision);

    const std::string label_;
    const std::string window_label_;
    const std::weak_ptr<App> app_;
    AppImpl& app_impl_;  // valid while view_ is: the app tears every webview down before it goes
    const std::weak_ptr<MainQueue> queue_;
    const PageLoadHandler on_page_load_;
    const NewWindowHandler on_new_window_;
    const bool remote_content_;

    GObjectPtr<WebKitWebContext> own_context_;  // remote content only
    GObjectPtr<WebKitUserContentManager> content_;
    GObjectPtr<WebKitWebView> view_;
    SignalConnection message_signal_;
    SignalConnection document_signal_;
    SignalConnection failed_signal_;
    SignalConnection load_signal_;
    SignalConnection uri_signal_;
    SignalConnection create_signal_;
    SignalConnection resource_signal_;
    SignalConnection policy_signal_;
    std::unique_ptr<FileDrop> file_drop_;
    std::shared_ptr<StreamedReplies> streamed_;  // app content only; main thread
    // The channel sender of the page now shown, and that page; main thread (see page_channel_sender).
    std::shared_ptr<const Channel::Sender> page_sender_;
    std::uint64_t page_sender_page_ = 0;
    // The document of the program's own content now shown, as its shell world told at its start: its
    // token and its address. Empty from each commit until such a document tells them; main thread.
    std::string live_token_;
    std::string live_url_;
    // The address the view was first sent to, which the failure page's link opens again.
    std::string start_url_;
    // The address whose failure page is loading, and whether that page is shown (from its commit until
    // the next); main thread.
    std::string failure_pending_;
    bool showing_failure_ = false;
    // Which main-frame loads the app started; app content only, main thread.
    AppNavigations navigations_{false};

    mutable std::mutex mutex_;  // guards the fields below
    bool gone_ = false;
    std::string url_;

    ChannelOutbox outbox_;  // locks itself
};

}  // namespace window_shell
