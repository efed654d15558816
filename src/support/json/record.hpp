// Record decoding and encoding. A record is described once with TAMRIK_RECORD(Type, field, ...): its
// fields in declaration order. Decoding accepts a JSON object by field name (unknown keys ignored, a
// missing or null optional field is absent, a field given twice refused) or a JSON array of all the field
// values in declaration order (an optional one may be null there, only fields named by
// TAMRIK_RECORD_DEFAULTS may be left off the end); the rejection texts follow from the description.
// Encoding writes an object with the keys in field order.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/json/json.hpp"

namespace tamrik::record {

// A decoding fault; its text is the one a caller puts after "invalid args `key` for command `cmd`: ".
struct DecodeError {
    std::string message;
    // Where the reader stood in the text when it found the fault, once a decoder that knows it has said so.
    std::optional<std::size_t> at = std::nullopt;
};

template <typename T, typename = void>
struct Codec;

namespace detail {
// The notes of the text being decoded on this thread, if its reader took any. Codecs take only the value,
// so the notes travel beside it for the length of one decode() or try_decode().
inline thread_local const json::SourceNotes* active_notes = nullptr;

class NotesScope {
public:
    explicit NotesScope(const json::SourceNotes* notes) : saved_(active_notes) { active_notes = notes; }
    ~NotesScope() { active_notes = saved_; }
    NotesScope(const NotesScope&) = delete;
    NotesScope& operator=(const NotesScope&) = delete;

private:
    const json::SourceNotes* saved_;
};

// Set for the length of one try_take() on this thread: the value being decoded is the caller's to give
// up, so its strings and JSON values move into the record rather than being copied.
inline thread_local bool taking = false;

class TakingScope {
public:
    TakingScope() : saved_(std::exchange(taking, true)) {}
    ~TakingScope() { taking = saved_; }
    TakingScope(const TakingScope&) = delete;
    TakingScope& operator=(const TakingScope&) = delete;

private:
    bool saved_;
};

inline std::optional<std::size_t> end_of(const Json& container, std::size_t index) {
    if (!active_notes) return std::nullopt;
    const auto* extent = active_notes->extent_of(container);
    if (!extent || index >= extent->ends.size()) return std::nullopt;
    return extent->ends[index];
}

inline std::optional<std::size_t> close_of(const Json& container) {
    if (!active_notes) return std::nullopt;
    const auto* extent = active_notes->extent_of(container);
    if (!extent) return std::nullopt;
    return extent->close;
}

// Runs the decoding of one member or element; a fault from inside it that has no place yet gets the end
// of that member's value.
template <typename F>
void located(const Json& container, std::size_t index, F&& decode_one) {
    try {
        decode_one();
    } catch (DecodeError& e) {
        if (!e.at) e.at = end_of(container, index);
        throw;
    }
}
}  // namespace detail

// notes: those the reader took of the value's text (json::ParseOptions::notes): with them a field given
// twice is refused, and, when they hold positions, a fault names its line and column.
template <typename T>
T decode(const Json& value, const json::SourceNotes* notes = nullptr) {
    detail::NotesScope scope(notes);
    return Codec<T>::decode(value);
}

// Decodes without throwing; the fault's text goes to *error.
template <typename T>
std::optional<T> try_decode(const Json& value, std::string* error, const json::SourceNotes* notes = nullptr) {
    detail::NotesScope scope(notes);
    try {
        return Codec<T>::decode(value);
    } catch (const DecodeError& e) {
        if (error) {
            *error = e.message;
            if (notes && notes->positions && e.at) *error += notes->position(*e.at);
        }
        return std::nullopt;
    }
}

// As try_decode, but the value is given up: its strings and JSON values are moved into the record rather
// than copied (a large answer is then never held twice), and it is left valid but unspecified. Each part
// of a value is decoded once, so nothing reads a part after it was moved.
template <typename T>
std::optional<T> try_take(Json&& value, std::string* error, const json::SourceNotes* notes = nullptr) {
    detail::TakingScope taking;
    return try_decode<T>(value, error, notes);
}

template <typename T>
Json encode(const T& value) {
    return Codec<T>::encode(value);
}

[[noreturn]] inline void invalid_type(const Json& value, std::string_view expected) {
    throw DecodeError{fmt::format("invalid type: {}, expected {}", json::describe_unexpected(value), expected)};
}

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

// ---- primitives ---------------------------------------------------------------------------------

// Under try_take the value decoded is known not to be const: it was handed over as an rvalue.
template <>
struct Codec<Json> {
    static Json decode(const Json& v) { return detail::taking ? std::move(const_cast<Json&>(v)) : v; }
    static Json encode(const Json& v) { return v; }
};

template <>
struct Codec<std::string> {
    static std::string decode(const Json& v) {
        if (!v.is_string()) invalid_type(v, "a string");
        if (detail::taking) return std::move(const_cast<Json&>(v).get_ref<std::string&>());
        return v.get<std::string>();
    }
    static Json encode(const std::string& v) { return v; }
};

template <>
struct Codec<bool> {
    static bool decode(const Json& v) {
        if (!v.is_boolean()) invalid_type(v, "a boolean");
        return v.get<bool>();
    }
    static Json encode(bool v) { return v; }
};

template <typename T>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else return "i64";
}

template <typename T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static T decode(const Json& v) {
        constexpr auto name = integer_name<T>();
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                throw DecodeError{fmt::format("invalid value: integer `{}`, expected {}", u, name)};
            return static_cast<T>(u);
        }
        if (v.is_number_integer()) {
            auto i = v.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                throw DecodeError{fmt::format("invalid value: integer `{}`, expected {}", i, name)};
            } else {
                if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                    i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                    throw DecodeError{fmt::format("invalid value: integer `{}`, expected {}", i, name)};
                return static_cast<T>(i);
            }
        }
        invalid_type(v, name);
    }
    static Json encode(T v) { return v; }
};

template <>
struct Codec<double> {
    static double decode(const Json& v) {
        if (!v.is_number()) invalid_type(v, "f64");
        return v.get<double>();
    }
    static Json encode(double v) { return v; }
};

// Any JSON number, rounded to the nearest single-precision value; one beyond the single-precision range
// becomes an infinity of its sign.
template <>
struct Codec<float> {
    static float decode(const Json& v) {
        if (!v.is_number()) invalid_type(v, "f32");
        const double d = v.get<double>();
        // Half a unit in the last place above the largest float: from here on the nearest value is infinity.
        constexpr double kOverflow = 0x1.ffffffp127;
        constexpr float kInfinity = std::numeric_limits<float>::infinity();
        if (std::fabs(d) >= kOverflow) return d > 0 ? kInfinity : -kInfinity;
        return static_cast<float>(d);
    }
    static Json encode(float v) { return static_cast<double>(v); }
};

template <typename T>
struct Codec<std::optional<T>> {
    static std::optional<T> decode(const Json& v) {
        if (v.is_null()) return std::nullopt;
        return Codec<T>::decode(v);
    }
    static Json encode(const std::optional<T>& v) { return v ? Codec<T>::encode(*v) : Json(nullptr); }
};

template <typename T>
struct Codec<std::vector<T>> {
    static std::vector<T> decode(const Json& v) {
        if (!v.is_array()) invalid_type(v, "a sequence");
        std::vector<T> out;
        out.reserve(v.size());
        for (std::size_t i = 0; i < v.size(); ++i)
            detail::located(v, i, [&] { out.push_back(Codec<T>::decode(v[i])); });
        return out;
    }
    static Json encode(const std::vector<T>& v) {
        Json out = Json::array();
        for (const auto& element : v) out.push_back(Codec<T>::encode(element));
        return out;
    }
};

template <typename T>
struct Codec<std::map<std::string, T>> {
    static std::map<std::string, T> decode(const Json& v) {
        if (!v.is_object()) invalid_type(v, "a map");
        std::map<std::string, T> out;
        std::size_t index = 0;
        // An iterator, not a structured binding: clang before 16 cannot capture bindings in a lambda.
        for (auto it = v.begin(); it != v.end(); ++it)
            detail::located(v, index++, [&] { out[it.key()] = Codec<T>::decode(it.value()); });
        return out;
    }
    static Json encode(const std::map<std::string, T>& v) {
        Json out = Json::object();
        for (const auto& [key, element] : v) out[key] = Codec<T>::encode(element);
        return out;
    }
};

// ---- records ------------------------------------------------------------------------------------

template <typename Record, typename Member>
struct Field {
    const char* name;
    Member Record::*member;
};

template <typename T, typename = void>
struct RecordDescription;

// Fields that keep the record's own initial value when absent from an object, though their type is not
// optional (a window width of 800 unless given), and that an array may leave off its end (an optional
// field must be there, as null at least, unless named here). Specialised by TAMRIK_RECORD_DEFAULTS.
template <typename T>
struct DefaultedFields {
    static constexpr std::array<std::string_view, 0> names{};
};

template <typename T>
constexpr bool is_defaulted(std::string_view field) {
    for (auto name : DefaultedFields<T>::names)
        if (name == field) return true;
    return false;
}

// "ns::Point" -> "Point": messages name a record without its namespace.
constexpr std::string_view unqualified(std::string_view name) {
    auto at = name.rfind("::");
    return at == std::string_view::npos ? name : name.substr(at + 2);
}  // specialised by TAMRIK_RECORD: name and fields()

template <typename T>
struct Codec<T, std::void_t<decltype(RecordDescription<T>::fields())>> {
    static T decode(const Json& v) {
        constexpr auto fields = RecordDescription<T>::fields();
        constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;
        T out{};
        if (v.is_object()) {
            refuse_repeated_fields(v);
            std::apply([&](const auto&... f) { (decode_named(v, out, f), ...); }, fields);
            return out;
        }
        if (v.is_array()) {
            std::size_t index = 0;
            std::apply([&](const auto&... f) { (decode_positional(v, out, f, index++), ...); }, fields);
            if (v.size() > count)
                throw DecodeError{fmt::format("invalid length {}, expected fewer elements in array", v.size()),
                                  detail::close_of(v)};
            return out;
        }
        invalid_type(v, fmt::format("struct {}", RecordDescription<T>::name));
    }

    static Json encode(const T& value) {
        Json out = Json::object();
        std::apply([&](const auto&... f) { ((out[f.name] = Codec<member_t<decltype(f)>>::encode(value.*(f.member))), ...); },
                   RecordDescription<T>::fields());
        return out;
    }

    // The fault of an array that ends before a field it must hold: "expected struct X with 1 element", "... with 6 elements".
    static std::string short_array(std::size_t length) {
        constexpr std::size_t count = std::tuple_size_v<decltype(RecordDescription<T>::fields())>;
        return fmt::format("invalid length {}, expected struct {} with {} element{}", length, RecordDescription<T>::name,
                           count, count == 1 ? "" : "s");
    }

private:
    template <typename F>
    using member_t = std::remove_cvref_t<decltype(std::declval<T&>().*(std::declval<F>().member))>;

    // A record's field given twice may carry two different meanings; keys that are no field may repeat.
    static void refuse_repeated_fields(const Json& v) {
        if (!detail::active_notes) return;
        const auto* repeats = detail::active_notes->repeats_in(v);
        if (!repeats) return;
        for (const auto& repeat : *repeats) {
            bool is_field = false;
            std::apply([&](const auto&... f) { ((is_field = is_field || repeat.key == f.name), ...); },
                       RecordDescription<T>::fields());
            if (is_field) throw DecodeError{fmt::format("duplicate field `{}`", repeat.key), repeat.at};
        }
    }

    // Fields in declaration order: the first missing one is the one reported.
    template <typename F>
    static void decode_named(const Json& v, T& out, const F& f) {
        using M = member_t<F>;
        const auto& members = v.get_ref<const Json::object_t&>();
        auto it = members.find(f.name);
        if (it == members.end()) {
            if constexpr (is_optional<M>::value) return;
            else if (is_defaulted<T>(f.name)) return;
            else throw DecodeError{fmt::format("missing field `{}`", f.name), detail::close_of(v)};
        }
        const auto index = static_cast<std::size_t>(it - members.begin());
        detail::located(v, index, [&] { out.*(f.member) = Codec<M>::decode(it->second); });
    }

    template <typename F>
    static void decode_positional(const Json& v, T& out, const F& f, std::size_t index) {
        using M = member_t<F>;
        if (index >= v.size()) {
            if (is_defaulted<T>(f.name)) return;
            throw DecodeError{short_array(v.size()), detail::close_of(v)};
        }
        detail::located(v, index, [&] { out.*(f.member) = Codec<M>::decode(v[index]); });
    }
};

}  // namespace tamrik::record

#define TAMRIK_RECORD_FIELD(Type, m) ::tamrik::record::Field<Type, decltype(Type::m)>{#m, &Type::m}

#define TAMRIK_RECORD_EXPAND(x) x
#define TAMRIK_RECORD_GET(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, NAME, ...) NAME
#define TAMRIK_RECORD_F1(T, a) TAMRIK_RECORD_FIELD(T, a)
#define TAMRIK_RECORD_F2(T, a, ...) TAMRIK_RECORD_FIELD(T, a), TAMRIK_RECORD_EXPAND(TAMRIK_RECORD_F1(T, __VA_ARGS__))
#define TAMRIK_RECORD_F3(T, a, ...) TAMRIK_RECORD_FIELD(T, a), TAMRIK_RECORD_EXPAND(TAMRIK_RECORD_F2(T, __VA_ARGS__))
#define TAMRIK_RECORD_F4(T, a, ...) TAMRIK_RECORD_FIELD(T, a), TAMRIK_RECORD_EXPAND(TAMRIK_RECORD_F3(T, __VA_ARGS__))
#define TAMRIK_RECORD_F5(T, a, ...) TAMRIK_RECORD_FIELD(T, a), TAMRIK_RECORD_EXPAND(TAMRIK_RECORD_F4(T, __VA_ARGS__))
#define TAMRIK_RECORD_F6(T, a, ...) TAMRIK_RECORD_FIELD(T, a), TAMRIK_RECORD_EXPAND(TAMRIK_RECORD_F5(T, __VA_ARGS__))
#define TAMRIK_RECORD_F7(T, a, ...) TAMRIK_RECORD_FIELD(T, a), TAMRIK_RECORD_EXPAND(TAMRIK_RECORD_F6(T, __VA_ARGS__))
#define TAMRIK_RECORD_F8(T, a, ...) TAMRIK_RECORD_FIELD(T, a), TAMRIK_RECORD_EXPAND(TAMRIK_RECORD_F7(T, __VA_ARGS__))
#define TAMRIK_RECORD_F9(T, a, ...) TAMRIK_RECORD_FIELD(T, a), TAMRIK_RECORD_EXPAND(TAMRIK_RECORD_F8(T, __VA_ARGS__))
#define TAMRIK_RECORD_F10(T, a, ...) TAMRIK_RECORD_FIELD(T, a), TAMRIK_RECORD_EXPAND(TAMRIK_RECORD_F9(T, __VA_ARGS__))
#define TAMRIK_RECORD_F11(T, a, ...) TAMRIK_RECORD_FIELD(T, a), TAMRIK_RECORD_EXPAND(TAMRIK_RECORD_F10(T, __VA_ARGS__))
#define TAMRIK_RECORD_F12(T, a, ...) TAMRIK_RECORD_FIELD(T, a), TAMRIK_RECORD_EXPAND(TAMRIK_RECORD_F11(T, __VA_ARGS__))
#define TAMRIK_RECORD_F13(T, a, ...) TAMRIK_RECORD_FIELD(T, a), TAMRIK_RECORD_EXPAND(TAMRIK_RECORD_F12(T, __VA_ARGS__))
#define TAMRIK_RECORD_F14(T, a, ...) TAMRIK_RECORD_FIELD(T, a), TAMRIK_RECORD_EXPAND(TAMRIK_RECORD_F13(T, __VA_ARGS__))
#define TAMRIK_RECORD_F15(T, a, ...) TAMRIK_RECORD_FIELD(T, a), TAMRIK_RECORD_EXPAND(TAMRIK_RECORD_F14(T, __VA_ARGS__))
#define TAMRIK_RECORD_F16(T, a, ...) TAMRIK_RECORD_FIELD(T, a), TAMRIK_RECORD_EXPAND(TAMRIK_RECORD_F15(T, __VA_ARGS__))

// Describes a record for decoding and encoding. Write it at global namespace scope (after the namespace
// block that declares the record), since it specialises a template of tamrik::record.
#define TAMRIK_RECORD(Type, ...)                                                                              \
    template <>                                                                                               \
    struct tamrik::record::RecordDescription<Type> {                                                          \
        static constexpr std::string_view name = ::tamrik::record::unqualified(#Type);                       \
        static constexpr auto fields() {                                                                      \
            return std::make_tuple(TAMRIK_RECORD_EXPAND(TAMRIK_RECORD_GET(                                    \
                __VA_ARGS__, TAMRIK_RECORD_F16, TAMRIK_RECORD_F15, TAMRIK_RECORD_F14, TAMRIK_RECORD_F13,      \
                TAMRIK_RECORD_F12, TAMRIK_RECORD_F11, TAMRIK_RECORD_F10, TAMRIK_RECORD_F9, TAMRIK_RECORD_F8,  \
                TAMRIK_RECORD_F7, TAMRIK_RECORD_F6, TAMRIK_RECORD_F5, TAMRIK_RECORD_F4, TAMRIK_RECORD_F3,     \
                TAMRIK_RECORD_F2, TAMRIK_RECORD_F1)(Type, __VA_ARGS__)));                                     \
        }                                                                                                     \
    }

// Names fields of a described record that keep their initial value when absent:
// TAMRIK_RECORD_DEFAULTS(AppConfig, "width", "height"). Global namespace scope, like TAMRIK_RECORD.
#define TAMRIK_RECORD_DEFAULTS(Type, ...)                                                     \
    template <>                                                                               \
    struct tamrik::record::DefaultedFields<Type> {                                            \
        static constexpr std::array names{__VA_ARGS__};                                       \
    }
