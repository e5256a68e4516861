#pragma once

#include <string>
#include <vector>

#include "genicam/link.hpp"
#include "gx/feature.hpp"

// A GenICam camera's features by their own names: integers, floats, booleans (0 or 1),
// enumerations (entries named as in entry_names.hpp) and commands. A name the camera does
// not have fails with UnknownFeature naming the feature and the camera.
namespace genicam::features {

gx::Value get(Link& link, const std::string& name);
void set(Link& link, const std::string& name, const gx::Value& value);
gx::Range range(Link& link, const std::string& name);
void execute(Link& link, const std::string& name);

// The camera's own names of the entries an enumeration offers now.
std::vector<std::string> entries(Link& link, const std::string& name);
bool has(Link& link, const std::string& name);

}  // namespace genicam::features
