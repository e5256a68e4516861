#include "genicam/features.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "genicam/entry_names.hpp"
#include "gx/errors.hpp"

namespace genicam::features {
namespace {

enum class Kind { NONE, ENUMERATION, COMMAND, BOOLEAN, INTEGER, FLOAT };

// An enumeration is an integer too, so it is asked first.
Kind kind_of(const arv::Library& arv, arv::Device* device, const std::string& name) {
    arv::GcNode* node = arv.device_get_feature(device, name.c_str());
    if (node == nullptr) return Kind::NONE;
    const auto is = [&](arv::GType (*type)()) {
        return arv.type_check_instance_is_a(node, type()) != 0;
    };
    if (is(arv.gc_enumeration_type)) return Kind::ENUMERATION;
    if (is(arv.gc_command_type)) return Kind::COMMAND;
    if (is(arv.gc_boolean_type)) return Kind::BOOLEAN;
    if (is(arv.gc_integer_type)) return Kind::INTEGER;
    if (is(arv.gc_float_type)) return Kind::FLOAT;
    return Kind::NONE;
}

Kind existing_kind(Link& link, const std::string& name) {
    const Kind kind = link.call(name, [&](arv::Device* device, arv::GError**) {
        return kind_of(link.arv(), device, name);
    });
    if (kind == Kind::NONE)
        throw gx::UnknownFeature("Camera " + link.sn() + " has no feature " + name);
    return kind;
}

std::string describe(const gx::Value& value) {
    return std::visit([](const auto& v) { return fmt::format("{}", v); }, value);
}

gx::InvalidParameter wrong_type(const std::string& name, const char* expected,
                                const gx::Value& value) {
    return gx::InvalidParameter(
        fmt::format("{} expects {}, not {}", name, expected, describe(value)));
}

// The only pixels the camera SDK delivers are 8-bit mono.
constexpr const char* PIXEL_FORMAT = "PixelFormat";
constexpr const char* MONO8 = "MONO8";

void set_entry(Link& link, const std::string& name, const gx::Value& value) {
    const auto* wanted = std::get_if<std::string>(&value);
    if (!wanted) throw wrong_type(name, "an entry name", value);
    if (name == PIXEL_FORMAT && caller_entry_name(*wanted) != MONO8)
        throw gx::InvalidParameter(
            fmt::format("Camera {}: {} {} refused: frames are delivered as 8-bit mono (MONO8) only",
                        link.sn(), name, *wanted));
    const auto offered = entries(link, name);
    const auto entry = camera_entry_name(*wanted, offered);
    if (!entry) {
        std::vector<std::string> names;
        for (const auto& e : offered) names.push_back(caller_entry_name(e));
        throw gx::InvalidParameter(
            fmt::format("{}: '{}' is not one of {}", name, *wanted, fmt::join(names, ", ")));
    }
    link.call(name, [&](arv::Device* device, arv::GError** error) {
        link.arv().set_string(device, name.c_str(), entry->c_str(), error);
    });
}

}  // namespace

bool has(Link& link, const std::string& name) {
    return link.call(name, [&](arv::Device* device, arv::GError**) {
        return kind_of(link.arv(), device, name) != Kind::NONE;
    });
}

std::vector<std::string> entries(Link& link, const std::string& name) {
    return link.call(name, [&](arv::Device* device, arv::GError** error) {
        unsigned count = 0;
        const char** names =
            link.arv().dup_enumeration_entries(device, name.c_str(), &count, error);
        std::vector<std::string> result(names, names + (names ? count : 0));
        link.arv().free(static_cast<void*>(names));
        return result;
    });
}

gx::Value get(Link& link, const std::string& name) {
    const char* feature = name.c_str();
    switch (existing_kind(link, name)) {
        case Kind::ENUMERATION:
            return caller_entry_name(link.call(name, [&](arv::Device* device, arv::GError** e) {
                const char* entry = link.arv().get_string(device, feature, e);
                return std::string(entry ? entry : "");
            }));
        case Kind::BOOLEAN:
            return std::int64_t{link.call(name, [&](arv::Device* device, arv::GError** e) {
                return link.arv().get_boolean(device, feature, e) != 0;
            })};
        case Kind::INTEGER:
            return link.call(name, [&](arv::Device* device, arv::GError** e) {
                return link.arv().get_integer(device, feature, e);
            });
        case Kind::FLOAT:
            return link.call(name, [&](arv::Device* device, arv::GError** e) {
                return link.arv().get_float(device, feature, e);
            });
        case Kind::COMMAND:
        case Kind::NONE:
            break;
    }
    throw gx::InvalidCall(name + " is a command and has no value");
}

void set(Link& link, const std::string& name, const gx::Value& value) {
    const char* feature = name.c_str();
    const auto* integer = std::get_if<std::int64_t>(&value);
    switch (existing_kind(link, name)) {
        case Kind::ENUMERATION:
            return set_entry(link, name, value);
        case Kind::BOOLEAN:
            if (!integer || (*integer != 0 && *integer != 1))
                throw wrong_type(name, "0 or 1", value);
            return link.call(name, [&](arv::Device* device, arv::GError** e) {
                link.arv().set_boolean(device, feature, *integer == 1, e);
            });
        case Kind::INTEGER:
            if (!integer) throw wrong_type(name, "an integer", value);
            return link.call(name, [&](arv::Device* device, arv::GError** e) {
                link.arv().set_integer(device, feature, *integer, e);
            });
        case Kind::FLOAT: {
            const auto* number = std::get_if<double>(&value);
            if (!integer && !number) throw wrong_type(name, "a number", value);
            const double wanted = number ? *number : static_cast<double>(*integer);
            return link.call(name, [&](arv::Device* device, arv::GError** e) {
                link.arv().set_float(device, feature, wanted, e);
            });
        }
        case Kind::COMMAND:
        case Kind::NONE:
            break;
    }
    throw gx::InvalidCall(name + " is a command and has no value");
}

gx::Range range(Link& link, const std::string& name) {
    const char* feature = name.c_str();
    switch (existing_kind(link, name)) {
        case Kind::INTEGER:
            return link.call(name, [&](arv::Device* device, arv::GError** e) {
                std::int64_t min = 0;
                std::int64_t max = 0;
                link.arv().get_integer_bounds(device, feature, &min, &max, e);
                if (*e) return gx::Range{};
                const std::int64_t inc = link.arv().get_integer_increment(device, feature, e);
                return gx::Range{min, max, inc};
            });
        case Kind::FLOAT:
            return link.call(name, [&](arv::Device* device, arv::GError** e) {
                double min = 0;
                double max = 0;
                link.arv().get_float_bounds(device, feature, &min, &max, e);
                if (*e) return gx::Range{};
                // A float without an increment reports none, and then takes any value.
                arv::GError* no_increment = nullptr;
                const double inc = link.arv().get_float_increment(device, feature, &no_increment);
                if (no_increment) link.arv().error_free(no_increment);
                return gx::Range{min, max, no_increment ? 0.0 : inc};
            });
        default:
            throw gx::InvalidParameter(name + " is not a numeric feature and has no range");
    }
}

void execute(Link& link, const std::string& name) {
    if (existing_kind(link, name) != Kind::COMMAND)
        throw gx::InvalidCall(name + " is not a command");
    link.call(name, [&](arv::Device* device, arv::GError** e) {
        link.arv().execute_command(device, name.c_str(), e);
    });
}

}  // namespace genicam::features
