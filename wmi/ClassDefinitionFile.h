#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wmi/ClassObject.h"

namespace wmi {

// Class definitions written in a subset of MOF:
//
//   #pragma namespace("\\\\.\\root\\cimv2")
//   [dynamic, provider("NodeLens")]
//   class Name {
//       [key] string Id;
//       [EmbeddedInstance("Other")] object Items[];
//   };
//
// Property types: string, boolean, sint32, uint32, sint64, object; arrays of object only.
// Comments "//" and "/* */" are allowed. Superclasses are not supported.
struct ClassDefinitionFile {
    // From "#pragma namespace", empty when absent.
    std::string nameSpace;
    std::vector<ClassDefinition> classes;
};

// The error text names the line when parsing fails.
std::optional<ClassDefinitionFile> parseClassDefinitions(std::string_view text, std::string* error);
std::optional<ClassDefinitionFile> loadClassDefinitions(const std::filesystem::path& file,
                                                        std::string* error);

} // namespace wmi
