#include "webview_impl.hpp"

#include "print_operation.hpp"
#include "window_impl.hpp"

#include <utility>

#include "app_impl.hpp"
#include "bridge_script.hpp"
#include "downloads.hpp"
#include "failure_page.hpp"
#include "main_queue.hpp"
#include "remote_content.hpp"
#include "script_dialogs.hpp"
#include "script_message.hpp"
#include "streamed_reply.hpp"
#include "uri_scheme.hpp"
#include "window_shell/page_api.hpp"

namespace window_shell {

namespace {

constexpr const char* kRefusedText = "The call was refused";

// The documents of the program's own content: the top-level documents its schemes serve under the host
// localhost. Only they get the bridge, the page API and a token.
class AppDocuments {
public:
    explicit AppDocuments(const std::vector<std::string>& schemes) {
        for (const auto& scheme : schemes) patterns_.push_back(scheme + "://localhost/*");
        for (const auto& pattern : patterns_) list_.push_back(pattern.c_str());
        list_.push_back(nullptr);
    }
    const char* const* allow_list() const { return list_.data(); }

private:
    std::vector<std::string> patterns_;
    std::vector<const char*> list_;
};

void add_top_frame_script(WebKitUserContentManager* content, const std::string& source, const AppDocuments& documents,
                          const char* world = nullptr) {
    // The page's own world has no name, and the call that names one takes none.
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                 documents.allow_list(), nullptr)
              : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, documents.allow_list(), nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// Failures that WebKit shows no page for.
bool shows_no_error_page(const GError* error) {
    return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
           g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
           g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
}

}  // namespace

WebviewImpl::WebviewImpl(Key, AppImpl& app, std::string label, std::string window_label, Handlers handlers)
    : label_(std::move(label)),
      window_label_(std::move(window_label)),
      app_(app.weak_from_this()),
      app_impl_(app),
      queue_(app.queue()),
      on_page_load_(std::move(handlers.on_page_load)),
      on_new_window_(std::move(handlers.on_new_window)),
      remote_content_(handlers.remote_content) {}

WebviewImpl::~WebviewImpl() = default;

std::shared_ptr<WebviewImpl> WebviewImpl::create(AppImpl& app, std::string label, std::string window_label,
                                                 Handlers handlers) {
    auto webview =
        std::make_shared<WebviewImpl>(Key{}, app, std::move(label), std::move(window_label), std::move(handlers));
    webview->connect();
    return webview;
}

void WebviewImpl::connect() {
    WebKitWebContext* web_context = app_impl_.web_context();
    if (remote_content_) {
        // Remote pages get nothing of the program: no scripts, no message handler, none of its schemes,
        // and no storage shared with its own pages.
        own_context_ = remote_web_context();
        web_context = own_context_.get();
        decide_downloads(web_context);
        content_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    } else {
        connect_app_content();
    }
    view_ = ref_sink(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                  "user-content-manager", content_.get(), nullptr)));
    g_object_set_data_full(G_OBJECT(view_.get()), kWebviewLabelKey, g_strdup(label_.c_str()), g_free);
    use_native_script_dialogs(view_.get());
    set_download_decider(view_.get(), [weak = weak_from_this()](WebKitDownload* download) {
        const auto self = weak.lock();
        return self ? self->decide_download(download) : DownloadChoice::Refuse;
    });
    policy_signal_ = SignalConnection(
        view_.get(), g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this));
    if (!remote_content_) {
        // A page restored from the back-forward cache would keep listeners of channels that ended with
        // its leaving; every visit is a new document with a token and channels of its own instead.
        webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view_.get()), FALSE);
        navigations_ = AppNavigations(enable_navigation_events(view_.get()));
        resource_signal_ = SignalConnection(view_.get(), g_signal_connect(view_.get(), "resource-load-started",
                                                                          G_CALLBACK(on_resource_load_started), this));
        failed_signal_ = SignalConnection(
            view_.get(), g_signal_connect(view_.get(), "load-failed", G_CALLBACK(on_load_failed), this));
    }
    load_signal_ =
        SignalConnection(view_.get(), g_signal_connect(view_.get(), "load-changed", G_CALLBACK(on_load_changed), this));
    uri_signal_ =
        SignalConnection(view_.get(), g_signal_connect(view_.get(), "notify::uri", G_CALLBACK(on_uri_changed), this));
    if (on_new_window_)
        create_signal_ =
            SignalConnection(view_.get(), g_signal_connect(view_.get(), "create", G_CALLBACK(on_create), this));
    // Files dropped from outside reach the page's listeners of this webview.
    file_drop_ = std::make_unique<FileDrop>(GTK_WIDGET(view_.get()), queue_,
                                            [this](const char* event, const nlohmann::ordered_json& payload) {
                                                app_impl_.events().emit(event, payload, &label_);
                                            });
}

void WebviewImpl::connect_app_content() {
    content_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    streamed_ = std::make_shared<StreamedReplies>();
    const AppDocuments documents(app_impl_.local_schemes());
    add_top_frame_script(content_.get(), shell_world_script(), documents, kShellWorld);
    add_top_frame_script(content_.get(), bridge_script(), documents);
    add_top_frame_script(content_.get(), labels_script(window_label_, label_), documents);
    for (const auto& script : app_impl_.context().init_scripts) add_top_frame_script(content_.get(), script, documents);
    // The plug-ins' page rules (link clicks, alert and confirm, window.Notification) come last.
    for (const auto script : plugin_page_scripts())
        add_top_frame_script(content_.get(), std::string(script), documents);

    // Both handlers in the shell's world only, which only the documents of the program's own content have
    // a script in: no other document, nor any page script, can post a message for WebKit to copy into
    // this process. Calls still carry the token of their document, which proves them the calls of the
    // document now shown.
    webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), kInvokeHandlerName,
                                                                            kShellWorld);
    const std::string detailed = std::string("script-message-with-reply-received::") + kInvokeHandlerName;
    message_signal_ = SignalConnection(
        content_.get(), g_signal_connect(content_.get(), detailed.c_str(), G_CALLBACK(on_script_message), this));
    webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), kDocumentHandlerName,
                                                                            kShellWorld);
    const std::string document = std::string("script-message-with-reply-received::") + kDocumentHandlerName;
    document_signal_ = SignalConnection(
        content_.get(), g_signal_connect(content_.get(), document.c_str(), G_CALLBACK(on_document_message), this));
}

void WebviewImpl::teardown() {
    {
        const std::lock_guard lock(mutex_);
        gone_ = true;
    }
    outbox_.close();
    message_signal_.disconnect();
    document_signal_.disconnect();
    failed_signal_.disconnect();
    load_signal_.disconnect();
    uri_signal_.disconnect();
    create_signal_.disconnect();
    resource_signal_.disconnect();
    policy_signal_.disconnect();
    file_drop_.reset();
    streamed_.reset();
    if (content_ && !remote_content_) {
        for (const char* name : {kInvokeHandlerName, kDocumentHandlerName})
            webkit_user_content_manager_unregister_script_message_handler_in_world(content_.get(), name, kShellWorld);
    }
    release_view_objects();
}

void WebviewImpl::release_view_objects() {
    // Torn down from the window's destroy signal: the view, its content manager and its context go at a
    // later turn of the loop (the queue keeps their order), the view first, then what it was built on.
    const auto queue = queue_.lock();
    if (!queue) return;
    release_after_turn(*queue, std::move(view_));
    release_after_turn(*queue, std::move(content_));
    release_after_turn(*queue, std::move(own_context_));
}

std::string WebviewImpl::url() const {
    const std::lock_guard lock(mutex_);
    return url_;
}

void WebviewImpl::eval(std::string script) {
    with_native([self = shared_from_this(), script = std::move(script)](WebKitWebView*) {
        self->deliver(script, nullptr, nullptr, nullptr);
    });
}

void WebviewImpl::emit_page_event(std::string name, std::string detail_json) {
    // [name] or [name, detail]: the name is a JSON string, the detail JSON text already.
    std::string named = "[";
    append_js_string_literal(named, name);
    if (!detail_json.empty()) {
        named += ',';
        named += detail_json;
    }
    named += ']';
    with_native([self = shared_from_this(), named = std::move(named)](WebKitWebView*) {
        GVariantBuilder arguments;
        g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(named.c_str()));
        GVariant* const argument = g_variant_ref_sink(g_variant_builder_end(&arguments));
        self->deliver(kPageEventBody, argument, nullptr, nullptr);
        g_variant_unref(argument);
    });
}

void WebviewImpl::deliver(std::string_view body, GVariant* arguments, GAsyncReadyCallback done, gpointer data) {
    // Remote content never shows a document of the program's own: there the world alone keeps the
    // page from what runs.
    const std::string script = remote_content_ ? std::string(body) : app_document_script(body);
    webkit_web_view_call_async_javascript_function(view_.get(), script.data(), static_cast<gssize>(script.size()),
                                                   arguments, kShellWorld, nullptr, nullptr, done, data);
}

void WebviewImpl::reload() {
    with_native([](WebKitWebView* view) { webkit_web_view_reload(view); });
}

void WebviewImpl::navigate(std::string url) {
    with_native([self = shared_from_this(), url = std::move(url)](WebKitWebView* view) {
        if (self->start_url_.empty()) self->start_url_ = url;
        self->navigations_.permit(url);
        webkit_web_view_load_uri(view, url.c_str());
    });
}

bool WebviewImpl::with_native(std::function<void(WebKitWebView*)> fn) {
    {
        const std::lock_guard lock(mutex_);
        if (gone_) return false;
    }
    const auto queue = queue_.lock();
    if (!queue) return false;
    queue->run_on_main([self = shared_from_this(), fn = std::move(fn)] {
        if (self->view_) fn(self->view_.get());
    });
    return true;
}

namespace {
constexpr const char* kWebviewGone = "The webview is gone";
}  // namespace

std::optional<std::string> WebviewImpl::print(PrintPageSetup setup, PrintSettings settings,
                                              PrintReportHandler on_report) {
    const bool posted = with_native([setup = std::move(setup), settings = std::move(settings),
                                     on_report = std::move(on_report)](WebKitWebView* view) mutable {
        print_without_dialog(view, setup, settings, std::move(on_report));
    });
    return posted ? std::nullopt : std::optional<std::string>(kWebviewGone);
}

std::optional<std::string> WebviewImpl::print_with_dialog(PrintPageSetup setup, std::string parent_window_label,
                                                          PrintDialogHandler on_answer, PrintReportHandler on_report) {
    auto parent = [app = app_, label = std::move(parent_window_label)]() -> GtkWindow* {
        const auto shell = app.lock();
        const auto window = shell ? std::dynamic_pointer_cast<WindowImpl>(shell->window(label)) : nullptr;
        return window ? window->gtk_window() : nullptr;
    };
    const bool posted = with_native([setup = std::move(setup), parent = std::move(parent), on_answer = std::move(on_answer),
                                     on_report = std::move(on_report)](WebKitWebView* view) mutable {
        print_from_dialog(view, setup, std::move(parent), std::move(on_answer), std::move(on_report));
    });
    return posted ? std::nullopt : std::optional<std::string>(kWebviewGone);
}

void WebviewImpl::set_visible(bool visible) {
    with_native([visible](WebKitWebView* view) {
        if (visible) gtk_widget_show(GTK_WIDGET(view));
        else gtk_widget_hide(GTK_WIDGET(view));
    });
}

void WebviewImpl::focus() {
    with_native([](WebKitWebView* view) { gtk_widget_grab_focus(GTK_WIDGET(view)); });
}

// Every webview of this window shell fills its own window: there is no webview inside another window's
// layout that could be moved or closed apart from its window.
std::optional<std::string> WebviewImpl::set_bounds(double, double, double, double) {
    return "The webview " + label_ + " fills its window and has no bounds of its own";
}

std::optional<std::string> WebviewImpl::close() {
    return "The webview " + label_ + " fills its window and closes with it";
}

void WebviewImpl::execute_editing_command(const char* command) {
    if (view_) webkit_web_view_execute_editing_command(view_.get(), command);
}

bool WebviewImpl::send_channel(std::uint64_t page, std::uint64_t id, std::string json_text) {
    const auto queue = queue_.lock();
    if (!queue) return false;
    const bool large = json_text.size() >= kStreamedFrom;
    switch (outbox_.send(page, ChannelOutbox::Message{id, std::move(json_text), large}, !queue->on_main_thread())) {
        case ChannelOutbox::Sent::Refused: return false;
        case ChannelOutbox::Sent::Queued: return true;
        case ChannelOutbox::Sent::QueuedFirst: break;
    }
    // Posted even on the main thread, so a burst of sends in one step goes out as one batch.
    return queue->post([self = shared_from_this()] { self->flush_channels(); });
}

namespace {
struct Delivery {
    std::weak_ptr<WebviewImpl> webview;
    std::uint64_t page;
};
}  // namespace

void WebviewImpl::flush_channels() {
    if (!view_) return;
    auto taken = outbox_.take_batch();
    if (!taken) return;
    auto& messages = taken->messages;
    std::size_t size = 2;
    for (const auto& message : messages) size += message.large ? 64 : message.text.size() + 22;
    std::string batch;
    batch.reserve(size);
    for (auto& message : messages) {
        if (!message.large || !streamed_) {
            append_channel_message(batch, message.channel, message.text);
        } else {
            // Held once and read by the page in pieces, like a large answer.
            const auto held = streamed_->hold(std::move(message.text));
            append_held_channel_message(batch, message.channel, held.id, held.pieces);
        }
    }
    std::vector<ChannelOutbox::Message>().swap(messages);
    batch.push_back(']');
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "batch", g_variant_new_string(batch.c_str()));
    // WebKit runs the batch in whatever document it then shows: a batch handed over just before a new
    // document commits runs there, where the gate ends it in a document not of the program's own
    // content, and the mark in one that is (a reload of the page).
    g_variant_builder_add(&arguments, "{sv}", "mark", g_variant_new_string(taken->document_mark.c_str()));
    std::string().swap(batch);  // an empty string assigned would keep the buffer
    // Held by us across the call: WebKit takes a reference of its own but does not sink a floating one.
    GVariant* const argument = g_variant_ref_sink(g_variant_builder_end(&arguments));
    auto delivery = std::make_unique<Delivery>(Delivery{weak_from_this(), taken->page});
    deliver(kChannelDeliveryBody, argument, on_delivered, delivery.release());
    g_variant_unref(argument);
}

// The page has run the batch (or the page is gone): the next one may go.
void WebviewImpl::on_delivered(GObject* view, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
        g_object_unref(value);
    if (error) g_error_free(error);
    const auto self = delivery->webview.lock();
    if (!self || !self->outbox_.batch_done(delivery->page)) return;
    if (const auto queue = self->queue_.lock()) queue->post([self] { self->flush_channels(); });
}

void WebviewImpl::report_load(PageLoadEvent::Kind kind) {
    if (!on_page_load_) return;
    const char* uri = webkit_web_view_get_uri(view_.get());
    on_page_load_(*this, PageLoadEvent{kind, uri ? uri : ""});
}

gboolean WebviewImpl::on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                        gpointer data) {
    auto& self = *static_cast<WebviewImpl*>(data);
    // Only the document of the program's own content now shown holds this token: a call of any other
    // document, or of one that has gone, is refused whatever the view's address says. The token is read
    // before anything else of the message: a refused call's payload is never copied or decoded.
    const auto head = read_message_head(message);
    const auto app = self.app_.lock();
    const bool proven = head && !self.live_token_.empty() && same_token(head->token, self.live_token_);
    if (!head || head->kind == MessageHead::Kind::Piece) {
        auto piece = proven ? read_piece_request(message) : std::nullopt;
        if (!piece || !self.streamed_) refuse_call(reply, kRefusedText);
        else answer_piece(reply, message, *self.streamed_, piece->id_and_piece);
        return TRUE;
    }
    auto call = proven && app && self.view_ ? read_script_call(message) : std::nullopt;
    if (!call) {
        // The same answer as for a name that is no command: the caller learns nothing.
        refuse_call(reply, ("Command " + quoted_call_name(message) + " not found").c_str());
        return TRUE;
    }
    Invoke invoke;
    invoke.cmd = std::move(call->cmd);
    invoke.payload = std::move(call->payload);
    invoke.webview_label = self.label_;
    invoke.window_label = self.window_label_;
    invoke.url = self.live_url_;
    invoke.reply = make_reply(reply, message, self.queue_, self.streamed_);
    invoke.channel_sender = self.page_channel_sender();
    invoke.app = app;
    self.app_impl_.dispatch_invoke(invoke);
    return TRUE;
}

// A document of the program's own content has started (its shell world is the only one that can post
// here): its token proves its calls and marks its channel batches until the next document commits.
gboolean WebviewImpl::on_document_message(WebKitUserContentManager*, JSCValue* message,
                                          WebKitScriptMessageReply* reply, gpointer data) {
    auto& self = *static_cast<WebviewImpl*>(data);
    if (auto notice = read_navigation_notice(message)) {
        // The app's document now shown is leaving for this address (its navigate event).
        if (!self.live_token_.empty() && same_token(notice->token, self.live_token_)) {
            if (notice->cancelled) self.navigations_.revoke(notice->url);
            else self.navigations_.permit(std::move(notice->url));
        }
        answer_nothing(reply, message);
        return TRUE;
    }
    auto start = read_document_start(message);
    if (!start || start->token.empty()) {
        refuse_call(reply, kRefusedText);
        return TRUE;
    }
    self.live_token_ = start->token;
    self.live_url_ = std::move(start->url);
    self.outbox_.set_document_mark(std::move(start->token));
    answer_nothing(reply, message);
    return TRUE;
}

// A page of the shell's own stands under the failed address, as WebKit's would: Back leaves it for the
// page before, Reload tries the address again, and its link opens the app's start page. Under an address
// of the program's own content (where only a redirect of another page can fail) it would be one of the
// program's own documents, so a plain text under about:blank shows that failure instead.
gboolean WebviewImpl::on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto& self = *static_cast<WebviewImpl*>(data);
    if (shows_no_error_page(error)) return FALSE;
    const std::string_view address = uri ? uri : "";
    if (self.navigations_.refuses_failed(address, !self.live_token_.empty(), self.own_content_address(address))) {
        // Nothing replaces the app's page, not even the failure.
        self.navigations_.log_refused(address);
        return TRUE;
    }
    // A blob: address of the program's own content would give the page its origin too.
    bool own_address = address.empty();
    for (const auto& scheme : self.app_impl_.local_schemes())
        own_address = own_address || address.starts_with(scheme + ":") || address.starts_with("blob:" + scheme + ":");
    if (own_address) {
        self.navigations_.permit("about:blank");
        webkit_web_view_load_plain_text(view, error->message);
        return TRUE;
    }
    self.failure_pending_ = std::string(address);
    self.navigations_.permit(std::string(address));
    webkit_web_view_load_alternate_html(view, failure_page(address, error->message).c_str(), uri, nullptr);
    return TRUE;
}

// A response that would become a download: the browser's go on to ask the user; in app content only a
// page load of an address of the program's own content may become one (decide_download then checks the
// document shown). WebKit tells no navigation's source frame: a remote frame's link with target=_top
// looks just like the app's own page load, so a page load of a remote address never becomes a download,
// whoever started it. A frame's, whoever made the frame, never starts either.
gboolean WebviewImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer data) {
    auto& self = *static_cast<WebviewImpl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && self.showing_failure_) {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        if (requested_uri(webkit_navigation_policy_decision_get_navigation_action(navigation)) != kStartPageLink)
            return FALSE;
        webkit_policy_decision_ignore(decision);
        if (!self.start_url_.empty()) webkit_web_view_load_uri(self.view_.get(), self.start_url_.c_str());
        return TRUE;
    }
    if (self.remote_content_) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        self.navigations_.deciding();
        self.permit_back_forward(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        return FALSE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!becomes_download(response)) return self.stop_foreign_navigation(response);
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    const std::string_view uri = request && webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) && self.own_content_address(uri)) {
        webkit_policy_decision_download(decision);
    } else {
        log_refused_download(uri);
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// The page a main-frame load would show, when the app did not start it: the load ends here, before the
// page commits, and the app's document stays. (A download is decided before, whoever started it.)
bool WebviewImpl::stop_foreign_navigation(WebKitResponsePolicyDecision* response) {
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response) || !navigations_.refused()) return FALSE;
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    navigations_.log_refused(request && webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "");
    navigations_.end();
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(response));
    return TRUE;
}

// Back or forward to a page the view has shown: the user's own way through its history (Alt+Left, say),
// whoever asks. A frame's going back in its own history asks for no page of the view's list.
void WebviewImpl::permit_back_forward(WebKitNavigationPolicyDecision* decision) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_BACK_FORWARD) return;
    const std::string uri = requested_uri(action);
    WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(view_.get());
    bool listed = false;
    for (GList* (*list)(WebKitBackForwardList*) : {webkit_back_forward_list_get_back_list,
                                                   webkit_back_forward_list_get_forward_list}) {
        GList* items = list(history);
        for (GList* item = items; item && !listed; item = item->next)
            listed = uri == webkit_back_forward_list_item_get_uri(WEBKIT_BACK_FORWARD_LIST_ITEM(item->data));
        g_list_free(items);
    }
    if (listed) navigations_.permit_back_forward(uri);
}

// The app's own downloads: of an address of the program's own content (a link with download, a blob it
// made, an attachment of its own scheme), while one of its documents is shown. WebKit honours the
// download attribute only for a link of the document's own origin (or data:), and the app scheme answers
// no other origin's request, so a frame or page of another origin starts nothing that counts as the app's.
// The app saves a remote file by fetching it and downloading a blob of it.
DownloadChoice WebviewImpl::decide_download(WebKitDownload* download) {
    if (remote_content_) return DownloadChoice::AskUser;
    if (live_token_.empty() || !own_content_address(download_address(download))) return DownloadChoice::Refuse;
    return DownloadChoice::SaveInDownloads;
}

bool WebviewImpl::own_content_address(std::string_view address) const {
    for (const auto& scheme : app_impl_.local_schemes()) {
        const std::string origin = scheme + "://localhost/";
        if (address.starts_with(origin) || address.starts_with("blob:" + origin)) return true;
    }
    return false;
}

const std::shared_ptr<const Channel::Sender>& WebviewImpl::page_channel_sender() {
    // The channels of a call belong to the page that made it. Made once a page: a call only shares it.
    const std::uint64_t page = outbox_.page();
    if (!page_sender_ || page_sender_page_ != page) {
        page_sender_ = std::make_shared<const Channel::Sender>(
            [weak = weak_from_this(), page](std::uint64_t id, std::string json_text) {
                const auto webview = weak.lock();
                return webview && webview->send_channel(page, id, std::move(json_text));
            });
        page_sender_page_ = page;
    }
    return page_sender_;
}

void WebviewImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto& self = *static_cast<WebviewImpl*>(data);
    // Started is reported at commit: the new page is the one now shown, and a provisional load that
    // fails or is replaced before committing never started a page.
    if (event == WEBKIT_LOAD_COMMITTED) {
        self.navigations_.end();
        self.navigations_.next_document();
        // The document that went takes its token with it. Answers held for it are never asked for now,
        // and its channels end. WebKit reports a document's commit before any message of it
        // (docs/bridge.md), so the new document's token, told next, is never cleared here.
        self.live_token_.clear();
        self.live_url_.clear();
        const char* committed = webkit_web_view_get_uri(self.view_.get());
        self.showing_failure_ = !self.failure_pending_.empty() && committed && self.failure_pending_ == committed;
        self.failure_pending_.clear();
        if (self.streamed_) self.streamed_->clear();
        self.outbox_.next_page();
        self.report_load(PageLoadEvent::Kind::Started);
    }
    else if (event == WEBKIT_LOAD_FINISHED) self.report_load(PageLoadEvent::Kind::Finished);
}

GtkWidget* WebviewImpl::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto& self = *static_cast<WebviewImpl*>(data);
    std::string uri = requested_uri(action);
    // Answered after the signal returns: the handler may load the URL in this very webview.
    if (const auto queue = self.queue_.lock())
        queue->post([weak = self.weak_from_this(), uri = std::move(uri)] {
            if (const auto webview = weak.lock(); webview && webview->view_) webview->on_new_window_(*webview, uri);
        });
    return nullptr;  // no new window, ever
}

// The main resource of the main frame is the one a load of the view starts with, at its first address.
void WebviewImpl::on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request,
                                           gpointer data) {
    auto& self = *static_cast<WebviewImpl*>(data);
    if (webkit_web_view_get_main_resource(view) != resource) return;
    const char* uri = webkit_uri_request_get_uri(request);
    const std::string_view address = uri ? uri : "";
    self.navigations_.start(address, !self.live_token_.empty(), self.own_content_address(address));
}

void WebviewImpl::on_uri_changed(GObject* view, GParamSpec*, gpointer data) {
    auto& self = *static_cast<WebviewImpl*>(data);
    const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view));
    const std::lock_guard lock(self.mutex_);
    self.url_ = uri ? uri : "";
}

}  // namespace window_shell
