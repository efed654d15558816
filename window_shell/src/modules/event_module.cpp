/*
 * Keeps the list of page listeners and answers the page commands that add, remove or notify them.
 * A command checks its arguments, calls the registry and then resolves the call; `listen` answers
 * with the id that `unlisten` later needs. The list is shared between threads and guarded by one
 * mutex, which is not held while messages are sent.
 */
#include <algorithm>

#include "../app_impl.hpp"
#include "event_registry.hpp"
#include "module_call.hpp"

namespace window_shell::modules {

std::uint64_t EventRegistry::listen(std::string event, std::string webview_label, Channel channel) {
    const std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    listeners_.push_back(Listener{id, std::move(event), std::move(webview_label), std::move(channel)});
    return id;
}

// Id and event must both match: an id given with another event's name removes nothing, and no
// error is reported.
void EventRegistry::unlisten(const std::string& event, std::uint64_t id) {
    const std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.event == event; });
}

void EventRegistry::emit(const std::string& event, const nlohmann::ordered_json& payload, const std::string* label) {
    // Matching listeners are copied under the lock and served without it, so a send that leads
    // back into the registry can't deadlock on the non-recursive mutex. A listener removed in
    // between may still get this message.
    std::vector<Listener> targets;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& l : listeners_)
            if (l.event == event && (!label || l.webview_label == *label)) targets.push_back(l);
    }
    std::vector<std::uint64_t> gone;
    for (const auto& l : targets) {
        const nlohmann::ordered_json message = {{"event", event}, {"id", l.id}, {"payload", payload}};
        if (!l.channel.send(message.dump())) gone.push_back(l.id);
    }
    if (gone.empty()) return;
    // The list may have changed during the sends, so the dead listeners are looked up again by id.
    // Ids only count up, so a listener added meanwhile isn't hit.
    const std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const Listener& l) { return std::count(gone.begin(), gone.end(), l.id) != 0; });
}

namespace {

// A valid event name: letters, digits and "-", "/", ":", "_".
bool valid_event_name(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    });
}

// A name that fails the check is rejected here, so callers return true on nullopt without
// answering.
std::optional<std::string> event_arg(const ModuleCall& m) {
    auto name = m.text_arg("event");
    if (name && !valid_event_name(*name)) {
        m.reject("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
        return std::nullopt;
    }
    return name;
}

// A missing payload is delivered as null, so the message has its `payload` key either way.
Json payload_of(const ModuleCall& m) {
    const auto it = m.args.find("payload");
    return it == m.args.end() ? Json(nullptr) : *it;
}

}  // namespace

// True means that the command is known, even when the call was rejected; false is for an unknown
// command only.
bool event_module(ModuleCall& m) {
    EventRegistry& events = m.app.events();
    const std::string& c = m.command;
    if (c == "listen") {
        const auto name = event_arg(m);
        if (!name) return true;
        const auto handler = m.args.find("handler");
        const auto channel_id = handler != m.args.end() && handler->is_string()
                                    ? parse_channel_id(handler->get<std::string>())
                                    : std::nullopt;
        if (!channel_id) {
            m.reject("invalid args `handler` for command `listen`: expected a channel");
            return true;
        }
        m.resolve(events.listen(*name, m.call.webview_label, m.call.channel(*channel_id)));
    } else if (c == "unlisten") {
        const auto name = event_arg(m);
        if (!name) return true;
        const auto id = m.args.find("eventId");
        if (id == m.args.end() || !id->is_number_unsigned()) {
            m.reject("invalid args `eventId` for command `unlisten`: expected an unsigned integer");
            return true;
        }
        events.unlisten(*name, id->get<std::uint64_t>());
        m.resolve(nullptr);
    } else if (c == "emit") {
        const auto name = event_arg(m);
        if (!name) return true;
        events.emit(*name, payload_of(m));
        m.resolve(nullptr);
    } else if (c == "emit_to") {
        const auto name = event_arg(m);
        if (!name) return true;
        // Unless the target is an object with a string `label`, the event goes to the listeners in
        // all webviews, as with `emit`.
        const auto target = m.args.find("target");
        const Json label = target != m.args.end() && target->is_object() ? target->value("label", Json(nullptr))
                                                                         : Json(nullptr);
        if (label.is_string()) events.emit(*name, payload_of(m), &label.get_ref<const std::string&>());
        else events.emit(*name, payload_of(m));
        m.resolve(nullptr);
    } else {
        return false;
    }
    return true;
}

}  // namespace window_shell::modules
