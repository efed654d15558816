/*
 * Remembers signatures by function call and puts them back into a conversation before it is sent
 * again. Storing and restoring build the same key from a call's name and arguments, so a signature
 * is found only when both match. One mutex guards the shared map in both directions.
 */
#include "web/gemini_signatures.hpp"

#include <mutex>
#include <unordered_map>

namespace tamrik::gemini_service {
namespace {

struct SignatureCache {
    std::mutex mutex;
    std::unordered_map<std::string, std::string> signatures;
};

SignatureCache& cache() {
    static SignatureCache c;
    return c;
}

// The pointer leads into the object and is good only until the object changes.
const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The first function-call part of a model turn, when it has no signature yet.
Json* unsigned_call_part(Json& turn) {
    if (!turn.is_object()) return nullptr;
    const Json* role = member(turn, "role");
    if (!role || !role->is_string() || role->get_ref<const std::string&>() != "model") return nullptr;
    auto parts = turn.find("parts");
    if (parts == turn.end() || !parts->is_array()) return nullptr;
    for (Json& part : *parts) {
        if (!part.is_object()) continue;
        const Json* call = member(part, "functionCall");
        if (!call || !call->is_object()) continue;
        // The first call decides for the whole turn: when it is already signed, later calls are
        // not looked at.
        return part.contains("thoughtSignature") ? nullptr : &part;
    }
    return nullptr;
}

}  // namespace

std::string thought_signature_key(std::string_view name, const Json& args) {
    std::string key(name);
    key.push_back('\0');
    json::write_to(key, args);
    return key;
}

void remember_thought_signature(std::string_view name, const Json& args, std::string signature) {
    // The arguments are turned into text before the lock is taken, which keeps that work out of
    // the locked section.
    std::string key = thought_signature_key(name, args);
    std::lock_guard lock(cache().mutex);
    auto& signatures = cache().signatures;
    // With 256 keys held, a new one clears the map and is then the only entry; a known key just
    // has its signature replaced.
    if (signatures.size() >= kThoughtSignatureCapacity && !signatures.contains(key)) signatures.clear();
    signatures.insert_or_assign(std::move(key), std::move(signature));
}

Json restore_thought_signatures(Json contents) {
    std::lock_guard lock(cache().mutex);
    const auto& signatures = cache().signatures;
    for (Json& turn : contents) {
        Json* part = unsigned_call_part(turn);
        if (!part) continue;
        const Json& call = (*part)["functionCall"];
        const Json* name = member(call, "name");
        const Json* args = member(call, "args");
        // The key is built before thoughtSignature is added, because adding a member to the part
        // may move what call, name and args refer to.
        const std::string key = thought_signature_key(name && name->is_string() ? name->get_ref<const std::string&>() : "",
                                                      args ? *args : Json(nullptr));
        auto found = signatures.find(key);
        (*part)["thoughtSignature"] = found != signatures.end() ? found->second : std::string(kFallbackThoughtSignature);
    }
    return contents;
}

}  // namespace tamrik::gemini_service
