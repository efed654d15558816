/*
 * Gathers the program's hooks in one AppHooks, each setter returning the builder so that calls
 * chain, until build() moves the whole set into an AppImpl. run() finds that AppImpl again behind
 * the App pointer and passes the event handler to it.
 */
#include <gtk/gtk.h>

#include <utility>

#include "app_impl.hpp"
#include "renderer_choice.hpp"

namespace window_shell {

struct Builder::Impl {
    AppHooks hooks;
};

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::register_uri_scheme(std::string scheme, UriHandler handler) {
    // Appended with no check for duplicates: a scheme registered twice leaves two bindings, in
    // call order.
    impl_->hooks.schemes.push_back(SchemeBinding{std::move(scheme), std::move(handler)});
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    impl_->hooks.setup = std::move(hook);
    return *this;
}

Builder& Builder::on_menu_event(MenuHandler handler) {
    impl_->hooks.on_menu = std::move(handler);
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    impl_->hooks.on_invoke = std::move(handler);
    return *this;
}

Builder& Builder::manage_erased(std::type_index type, std::shared_ptr<void> state) {
    // One state per type: a second one for the same type replaces the first.
    impl_->hooks.states.insert_or_assign(type, std::move(state));
    return *this;
}

std::shared_ptr<App> Builder::build(Context context, std::string* error) {
    // Before GTK starts threads that may read the environment, and before the first web context.
    choose_webkit_renderer();
    if (!gtk_init_check(nullptr, nullptr)) {
        if (error) *error = "GTK could not be initialised: no display is reachable";
        return nullptr;
    }
    // The hooks are moved out only here, so a failed GTK start leaves them in the builder.
    return std::make_shared<AppImpl>(std::move(context), std::move(impl_->hooks));
}

int run(const std::shared_ptr<App>& app, RunEventHandler on_run_event) {
    // Null for an empty pointer as well as for another kind of App; both give exit code 1.
    auto* impl = dynamic_cast<AppImpl*>(app.get());
    if (!impl) return 1;
    return impl->run(on_run_event);
}

}  // namespace window_shell
