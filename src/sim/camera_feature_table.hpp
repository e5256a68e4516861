#pragma once

#include <map>
#include <string>
#include <vector>

#include "gx/feature.hpp"

namespace sim {

// Named features of a simulated device with the checks a camera applies to every write:
// kind, range, enumeration entries, read-only. Not thread-safe; its owner locks.
class FeatureTable {
  public:
    void add_integer(const std::string& name, std::int64_t value, std::int64_t min,
                     std::int64_t max, bool writable = true);
    void add_float(const std::string& name, double value, double min, double max,
                   bool writable = true);
    void add_enumeration(const std::string& name, std::string value,
                         std::vector<std::string> entries);
    void add_command(const std::string& name);

    bool contains(const std::string& name) const { return features_.contains(name); }

    gx::Value get(const std::string& name) const;
    // Integer values are accepted for float features.
    void set(const std::string& name, const gx::Value& value);
    gx::Range range(const std::string& name) const;
    // Fails unless the name is a command.
    void check_command(const std::string& name) const;

    // For the owner: typed reads, and updates that skip the write checks.
    std::int64_t integer(const std::string& name) const;
    double number(const std::string& name) const;
    const std::string& entry(const std::string& name) const;
    // Narrows or widens a numeric range and clamps the value into it.
    void set_limits(const std::string& name, const gx::Value& min, const gx::Value& max);
    void store(const std::string& name, const gx::Value& value);

  private:
    enum class Kind { INTEGER, FLOAT, ENUMERATION, COMMAND };
    struct Entry {
        Kind kind;
        gx::Value value;
        gx::Value min, max;
        std::vector<std::string> entries;
        bool writable = true;
    };

    const Entry& at(const std::string& name) const;
    Entry& at(const std::string& name);
    static gx::Value checked(const std::string& name, const Entry& feature, const gx::Value& value);

    std::map<std::string, Entry, std::less<>> features_;
};

}  // namespace sim
