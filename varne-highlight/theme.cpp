// The built-in highlighting themes as stored JSON texts, and their decoding.
#include "varne-highlight/theme.h"

#include <cstddef>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "varne-core/unicode.h"

namespace varne {
namespace {

// The stored texts, in the order of kBuiltinThemeNames. Every style spells out all five members.
// clang-format off
constexpr std::string_view kThemeTexts[] = {
    // pygments
    R"json({
    "text-color": null,
    "background-color": null,
    "line-number-color": "#aaaaaa",
    "line-number-background-color": null,
    "text-styles": {
        "Keyword": {"text-color": "#007020", "background-color": null, "bold": true, "italic": false, "underline": false},
        "DataType": {"text-color": "#902000", "background-color": null, "bold": false, "italic": false, "underline": false},
        "DecVal": {"text-color": "#40a070", "background-color": null, "bold": false, "italic": false, "underline": false},
        "BaseN": {"text-color": "#40a070", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Float": {"text-color": "#40a070", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Constant": {"text-color": "#880000", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Char": {"text-color": "#4070a0", "background-color": null, "bold": false, "italic": false, "underline": false},
        "SpecialChar": {"text-color": "#4070a0", "background-color": null, "bold": false, "italic": false, "underline": false},
        "String": {"text-color": "#4070a0", "background-color": null, "bold": false, "italic": false, "underline": false},
        "VerbatimString": {"text-color": "#4070a0", "background-color": null, "bold": false, "italic": false, "underline": false},
        "SpecialString": {"text-color": "#bb6688", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Import": {"text-color": "#008000", "background-color": null, "bold": true, "italic": false, "underline": false},
        "Comment": {"text-color": "#60a0b0", "background-color": null, "bold": false, "italic": true, "underline": false},
        "Documentation": {"text-color": "#ba2121", "background-color": null, "bold": false, "italic": true, "underline": false},
        "Annotation": {"text-color": "#60a0b0", "background-color": null, "bold": true, "italic": true, "underline": false},
        "CommentVar": {"text-color": "#60a0b0", "background-color": null, "bold": true, "italic": true, "underline": false},
        "Function": {"text-color": "#06287e", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Variable": {"text-color": "#19177c", "background-color": null, "bold": false, "italic": false, "underline": false},
        "ControlFlow": {"text-color": "#007020", "background-color": null, "bold": true, "italic": false, "underline": false},
        "Operator": {"text-color": "#666666", "background-color": null, "bold": false, "italic": false, "underline": false},
        "BuiltIn": {"text-color": "#008000", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Extension": {"text-color": null, "background-color": null, "bold": false, "italic": false, "underline": false},
        "Preprocessor": {"text-color": "#bc7a00", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Attribute": {"text-color": "#7d9029", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Information": {"text-color": "#60a0b0", "background-color": null, "bold": true, "italic": true, "underline": false},
        "Warning": {"text-color": "#60a0b0", "background-color": null, "bold": true, "italic": true, "underline": false},
        "Alert": {"text-color": "#ff0000", "background-color": null, "bold": true, "italic": false, "underline": false},
        "Error": {"text-color": "#ff0000", "background-color": null, "bold": true, "italic": false, "underline": false},
        "Other": {"text-color": "#007020", "background-color": null, "bold": false, "italic": false, "underline": false}
    }
})json",
    // tango
    R"json({
    "text-color": null,
    "background-color": "#f8f8f8",
    "line-number-color": "#aaaaaa",
    "line-number-background-color": null,
    "text-styles": {
        "Keyword": {"text-color": "#204a87", "background-color": null, "bold": true, "italic": false, "underline": false},
        "DataType": {"text-color": "#204a87", "background-color": null, "bold": false, "italic": false, "underline": false},
        "DecVal": {"text-color": "#0000cf", "background-color": null, "bold": false, "italic": false, "underline": false},
        "BaseN": {"text-color": "#0000cf", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Float": {"text-color": "#0000cf", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Constant": {"text-color": "#8f5902", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Char": {"text-color": "#4e9a06", "background-color": null, "bold": false, "italic": false, "underline": false},
        "SpecialChar": {"text-color": "#ce5c00", "background-color": null, "bold": true, "italic": false, "underline": false},
        "String": {"text-color": "#4e9a06", "background-color": null, "bold": false, "italic": false, "underline": false},
        "VerbatimString": {"text-color": "#4e9a06", "background-color": null, "bold": false, "italic": false, "underline": false},
        "SpecialString": {"text-color": "#4e9a06", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Import": {"text-color": null, "background-color": null, "bold": false, "italic": false, "underline": false},
        "Comment": {"text-color": "#8f5902", "background-color": null, "bold": false, "italic": true, "underline": false},
        "Documentation": {"text-color": "#8f5902", "background-color": null, "bold": true, "italic": true, "underline": false},
        "Annotation": {"text-color": "#8f5902", "background-color": null, "bold": true, "italic": true, "underline": false},
        "CommentVar": {"text-color": "#8f5902", "background-color": null, "bold": true, "italic": true, "underline": false},
        "Function": {"text-color": "#204a87", "background-color": null, "bold": true, "italic": false, "underline": false},
        "Variable": {"text-color": "#000000", "background-color": null, "bold": false, "italic": false, "underline": false},
        "ControlFlow": {"text-color": "#204a87", "background-color": null, "bold": true, "italic": false, "underline": false},
        "Operator": {"text-color": "#ce5c00", "background-color": null, "bold": true, "italic": false, "underline": false},
        "Extension": {"text-color": null, "background-color": null, "bold": false, "italic": false, "underline": false},
        "Preprocessor": {"text-color": "#8f5902", "background-color": null, "bold": false, "italic": true, "underline": false},
        "Attribute": {"text-color": "#204a87", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Information": {"text-color": "#8f5902", "background-color": null, "bold": true, "italic": true, "underline": false},
        "Warning": {"text-color": "#8f5902", "background-color": null, "bold": true, "italic": true, "underline": false},
        "Alert": {"text-color": "#ef2929", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Error": {"text-color": "#a40000", "background-color": null, "bold": true, "italic": false, "underline": false},
        "Other": {"text-color": "#8f5902", "background-color": null, "bold": false, "italic": false, "underline": false}
    }
})json",
    // espresso
    R"json({
    "text-color": "#bdae9d",
    "background-color": "#2a211c",
    "line-number-color": "#bdae9d",
    "line-number-background-color": "#2a211c",
    "text-styles": {
        "Keyword": {"text-color": "#43a8ed", "background-color": null, "bold": true, "italic": false, "underline": false},
        "DataType": {"text-color": null, "background-color": null, "bold": false, "italic": false, "underline": true},
        "DecVal": {"text-color": "#44aa43", "background-color": null, "bold": false, "italic": false, "underline": false},
        "BaseN": {"text-color": "#44aa43", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Float": {"text-color": "#44aa43", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Constant": {"text-color": null, "background-color": null, "bold": false, "italic": false, "underline": false},
        "Char": {"text-color": "#049b0a", "background-color": null, "bold": false, "italic": false, "underline": false},
        "SpecialChar": {"text-color": "#049b0a", "background-color": null, "bold": false, "italic": false, "underline": false},
        "String": {"text-color": "#049b0a", "background-color": null, "bold": false, "italic": false, "underline": false},
        "VerbatimString": {"text-color": "#049b0a", "background-color": null, "bold": false, "italic": false, "underline": false},
        "SpecialString": {"text-color": "#049b0a", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Import": {"text-color": null, "background-color": null, "bold": false, "italic": false, "underline": false},
        "Comment": {"text-color": "#0066ff", "background-color": null, "bold": true, "italic": true, "underline": false},
        "Documentation": {"text-color": "#0066ff", "background-color": null, "bold": false, "italic": true, "underline": false},
        "Annotation": {"text-color": "#0066ff", "background-color": null, "bold": true, "italic": true, "underline": false},
        "Function": {"text-color": "#ff9358", "background-color": null, "bold": true, "italic": false, "underline": false},
        "Variable": {"text-color": null, "background-color": null, "bold": false, "italic": false, "underline": false},
        "ControlFlow": {"text-color": "#43a8ed", "background-color": null, "bold": true, "italic": false, "underline": false},
        "Operator": {"text-color": null, "background-color": null, "bold": false, "italic": false, "underline": false},
        "BuiltIn": {"text-color": null, "background-color": null, "bold": false, "italic": false, "underline": false},
        "Extension": {"text-color": null, "background-color": null, "bold": false, "italic": false, "underline": false},
        "Preprocessor": {"text-color": null, "background-color": null, "bold": true, "italic": false, "underline": false},
        "Attribute": {"text-color": null, "background-color": null, "bold": false, "italic": false, "underline": false},
        "Information": {"text-color": "#0066ff", "background-color": null, "bold": true, "italic": true, "underline": false},
        "Warning": {"text-color": "#ffff00", "background-color": null, "bold": true, "italic": false, "underline": false},
        "Alert": {"text-color": "#ffff00", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Error": {"text-color": "#ffff00", "background-color": null, "bold": true, "italic": false, "underline": false}
    }
})json",
    // zenburn
    R"json({
    "text-color": "#cccccc",
    "background-color": "#303030",
    "line-number-color": null,
    "line-number-background-color": null,
    "text-styles": {
        "Keyword": {"text-color": "#f0dfaf", "background-color": null, "bold": false, "italic": false, "underline": false},
        "DataType": {"text-color": "#dfdfbf", "background-color": null, "bold": false, "italic": false, "underline": false},
        "DecVal": {"text-color": "#dcdccc", "background-color": null, "bold": false, "italic": false, "underline": false},
        "BaseN": {"text-color": "#dca3a3", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Float": {"text-color": "#c0bed1", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Constant": {"text-color": "#dca3a3", "background-color": null, "bold": true, "italic": false, "underline": false},
        "Char": {"text-color": "#dca3a3", "background-color": null, "bold": false, "italic": false, "underline": false},
        "SpecialChar": {"text-color": "#dca3a3", "background-color": null, "bold": false, "italic": false, "underline": false},
        "String": {"text-color": "#cc9393", "background-color": null, "bold": false, "italic": false, "underline": false},
        "VerbatimString": {"text-color": "#cc9393", "background-color": null, "bold": false, "italic": false, "underline": false},
        "SpecialString": {"text-color": "#cc9393", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Import": {"text-color": null, "background-color": null, "bold": false, "italic": false, "underline": false},
        "Comment": {"text-color": "#7f9f7f", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Documentation": {"text-color": "#7f9f7f", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Annotation": {"text-color": "#7f9f7f", "background-color": null, "bold": true, "italic": false, "underline": false},
        "CommentVar": {"text-color": "#7f9f7f", "background-color": null, "bold": true, "italic": false, "underline": false},
        "Function": {"text-color": "#efef8f", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Variable": {"text-color": null, "background-color": null, "bold": false, "italic": false, "underline": false},
        "ControlFlow": {"text-color": "#f0dfaf", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Operator": {"text-color": "#f0efd0", "background-color": null, "bold": false, "italic": false, "underline": false},
        "BuiltIn": {"text-color": null, "background-color": null, "bold": false, "italic": false, "underline": false},
        "Extension": {"text-color": null, "background-color": null, "bold": false, "italic": false, "underline": false},
        "Preprocessor": {"text-color": "#ffcfaf", "background-color": null, "bold": true, "italic": false, "underline": false},
        "Attribute": {"text-color": null, "background-color": null, "bold": false, "italic": false, "underline": false},
        "Information": {"text-color": "#7f9f7f", "background-color": null, "bold": true, "italic": false, "underline": false},
        "Warning": {"text-color": "#7f9f7f", "background-color": null, "bold": true, "italic": false, "underline": false},
        "Alert": {"text-color": "#ffcfaf", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Error": {"text-color": "#c3bf9f", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Other": {"text-color": "#efef8f", "background-color": null, "bold": false, "italic": false, "underline": false}
    }
})json",
    // kate
    R"json({
    "text-color": "#1f1c1b",
    "background-color": "#ffffff",
    "line-number-color": "#a0a0a0",
    "line-number-background-color": "#ffffff",
    "text-styles": {
        "Normal": {"text-color": "#1f1c1b", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Keyword": {"text-color": "#1f1c1b", "background-color": null, "bold": true, "italic": false, "underline": false},
        "DataType": {"text-color": "#0057ae", "background-color": null, "bold": false, "italic": false, "underline": false},
        "DecVal": {"text-color": "#b08000", "background-color": null, "bold": false, "italic": false, "underline": false},
        "BaseN": {"text-color": "#b08000", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Float": {"text-color": "#b08000", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Constant": {"text-color": "#aa5500", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Char": {"text-color": "#924c9d", "background-color": null, "bold": false, "italic": false, "underline": false},
        "SpecialChar": {"text-color": "#3daee9", "background-color": null, "bold": false, "italic": false, "underline": false},
        "String": {"text-color": "#bf0303", "background-color": null, "bold": false, "italic": false, "underline": false},
        "VerbatimString": {"text-color": "#bf0303", "background-color": null, "bold": false, "italic": false, "underline": false},
        "SpecialString": {"text-color": "#ff5500", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Import": {"text-color": "#ff5500", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Comment": {"text-color": "#898887", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Documentation": {"text-color": "#607880", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Annotation": {"text-color": "#ca60ca", "background-color": null, "bold": false, "italic": false, "underline": false},
        "CommentVar": {"text-color": "#0095ff", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Function": {"text-color": "#644a9b", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Variable": {"text-color": "#0057ae", "background-color": null, "bold": false, "italic": false, "underline": false},
        "ControlFlow": {"text-color": "#1f1c1b", "background-color": null, "bold": true, "italic": false, "underline": false},
        "Operator": {"text-color": "#1f1c1b", "background-color": null, "bold": false, "italic": false, "underline": false},
        "BuiltIn": {"text-color": "#644a9b", "background-color": null, "bold": true, "italic": false, "underline": false},
        "Extension": {"text-color": "#0095ff", "background-color": null, "bold": true, "italic": false, "underline": false},
        "Preprocessor": {"text-color": "#006e28", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Attribute": {"text-color": "#0057ae", "background-color": null, "bold": false, "italic": false, "underline": false},
        "RegionMarker": {"text-color": "#0057ae", "background-color": "#e0e9f8", "bold": false, "italic": false, "underline": false},
        "Information": {"text-color": "#b08000", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Warning": {"text-color": "#bf0303", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Alert": {"text-color": "#bf0303", "background-color": "#f7e6e6", "bold": true, "italic": false, "underline": false},
        "Error": {"text-color": "#bf0303", "background-color": null, "bold": false, "italic": false, "underline": true},
        "Other": {"text-color": "#006e28", "background-color": null, "bold": false, "italic": false, "underline": false}
    }
})json",
    // monochrome
    R"json({
    "text-color": null,
    "background-color": null,
    "line-number-color": null,
    "line-number-background-color": null,
    "text-styles": {
        "Keyword": {"text-color": null, "background-color": null, "bold": true, "italic": false, "underline": false},
        "DataType": {"text-color": null, "background-color": null, "bold": false, "italic": false, "underline": true},
        "Comment": {"text-color": null, "background-color": null, "bold": false, "italic": true, "underline": false},
        "Documentation": {"text-color": null, "background-color": null, "bold": false, "italic": true, "underline": false},
        "Annotation": {"text-color": null, "background-color": null, "bold": false, "italic": true, "underline": false},
        "CommentVar": {"text-color": null, "background-color": null, "bold": false, "italic": true, "underline": false},
        "ControlFlow": {"text-color": null, "background-color": null, "bold": true, "italic": false, "underline": false},
        "Preprocessor": {"text-color": null, "background-color": null, "bold": true, "italic": false, "underline": false},
        "Information": {"text-color": null, "background-color": null, "bold": false, "italic": true, "underline": false},
        "Warning": {"text-color": null, "background-color": null, "bold": false, "italic": true, "underline": false},
        "Alert": {"text-color": null, "background-color": null, "bold": true, "italic": false, "underline": false},
        "Error": {"text-color": null, "background-color": null, "bold": true, "italic": false, "underline": false}
    }
})json",
    // breezedark
    R"json({
    "text-color": "#cfcfc2",
    "background-color": "#232629",
    "line-number-color": "#7a7c7d",
    "line-number-background-color": "#232629",
    "text-styles": {
        "Normal": {"text-color": "#cfcfc2", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Keyword": {"text-color": "#cfcfc2", "background-color": null, "bold": true, "italic": false, "underline": false},
        "DataType": {"text-color": "#2980b9", "background-color": null, "bold": false, "italic": false, "underline": false},
        "DecVal": {"text-color": "#f67400", "background-color": null, "bold": false, "italic": false, "underline": false},
        "BaseN": {"text-color": "#f67400", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Float": {"text-color": "#f67400", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Constant": {"text-color": "#27aeae", "background-color": null, "bold": true, "italic": false, "underline": false},
        "Char": {"text-color": "#3daee9", "background-color": null, "bold": false, "italic": false, "underline": false},
        "SpecialChar": {"text-color": "#3daee9", "background-color": null, "bold": false, "italic": false, "underline": false},
        "String": {"text-color": "#f44f4f", "background-color": null, "bold": false, "italic": false, "underline": false},
        "VerbatimString": {"text-color": "#da4453", "background-color": null, "bold": false, "italic": false, "underline": false},
        "SpecialString": {"text-color": "#da4453", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Import": {"text-color": "#27ae60", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Comment": {"text-color": "#7a7c7d", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Documentation": {"text-color": "#a43340", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Annotation": {"text-color": "#3f8058", "background-color": null, "bold": false, "italic": false, "underline": false},
        "CommentVar": {"text-color": "#7f8c8d", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Function": {"text-color": "#8e44ad", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Variable": {"text-color": "#27aeae", "background-color": null, "bold": false, "italic": false, "underline": false},
        "ControlFlow": {"text-color": "#fdbc4b", "background-color": null, "bold": true, "italic": false, "underline": false},
        "Operator": {"text-color": "#cfcfc2", "background-color": null, "bold": false, "italic": false, "underline": false},
        "BuiltIn": {"text-color": "#7f8c8d", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Extension": {"text-color": "#0099ff", "background-color": null, "bold": true, "italic": false, "underline": false},
        "Preprocessor": {"text-color": "#27ae60", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Attribute": {"text-color": "#2980b9", "background-color": null, "bold": false, "italic": false, "underline": false},
        "RegionMarker": {"text-color": "#2980b9", "background-color": "#153042", "bold": false, "italic": false, "underline": false},
        "Information": {"text-color": "#c45b00", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Warning": {"text-color": "#da4453", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Alert": {"text-color": "#95da4c", "background-color": "#4d1f24", "bold": true, "italic": false, "underline": false},
        "Error": {"text-color": "#da4453", "background-color": null, "bold": false, "italic": false, "underline": true},
        "Other": {"text-color": "#27ae60", "background-color": null, "bold": false, "italic": false, "underline": false}
    }
})json",
    // haddock
    R"json({
    "text-color": null,
    "background-color": null,
    "line-number-color": "#aaaaaa",
    "line-number-background-color": null,
    "text-styles": {
        "Keyword": {"text-color": "#0000ff", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Constant": {"text-color": null, "background-color": null, "bold": false, "italic": false, "underline": false},
        "Char": {"text-color": "#008080", "background-color": null, "bold": false, "italic": false, "underline": false},
        "SpecialChar": {"text-color": "#008080", "background-color": null, "bold": false, "italic": false, "underline": false},
        "String": {"text-color": "#008080", "background-color": null, "bold": false, "italic": false, "underline": false},
        "VerbatimString": {"text-color": "#008080", "background-color": null, "bold": false, "italic": false, "underline": false},
        "SpecialString": {"text-color": "#008080", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Import": {"text-color": null, "background-color": null, "bold": false, "italic": false, "underline": false},
        "Comment": {"text-color": "#008000", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Documentation": {"text-color": "#008000", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Annotation": {"text-color": "#008000", "background-color": null, "bold": false, "italic": false, "underline": false},
        "CommentVar": {"text-color": "#008000", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Variable": {"text-color": null, "background-color": null, "bold": false, "italic": false, "underline": false},
        "ControlFlow": {"text-color": "#0000ff", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Operator": {"text-color": null, "background-color": null, "bold": false, "italic": false, "underline": false},
        "BuiltIn": {"text-color": null, "background-color": null, "bold": false, "italic": false, "underline": false},
        "Extension": {"text-color": null, "background-color": null, "bold": false, "italic": false, "underline": false},
        "Preprocessor": {"text-color": "#ff4000", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Attribute": {"text-color": null, "background-color": null, "bold": false, "italic": false, "underline": false},
        "Information": {"text-color": "#008000", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Warning": {"text-color": "#008000", "background-color": null, "bold": true, "italic": false, "underline": false},
        "Alert": {"text-color": "#ff0000", "background-color": null, "bold": false, "italic": false, "underline": false},
        "Error": {"text-color": "#ff0000", "background-color": null, "bold": true, "italic": false, "underline": false},
        "Other": {"text-color": "#ff4000", "background-color": null, "bold": false, "italic": false, "underline": false}
    }
})json",
};
// clang-format on
static_assert(std::size(kThemeTexts) == kBuiltinThemeNames.size());

using Json = nlohmann::json;

// Where an object stands in a theme text: only the theme itself and each style are records whose
// members must not repeat.
enum class ObjectRole : unsigned char { Theme, Styles, Style, Other };

struct OpenValue {
    ObjectRole role = ObjectRole::Other;
    std::vector<std::string> members;  // member names seen so far (records only)
    std::string last_member;
};

// Watches the parse for a member repeated within a record; the tree builder itself would keep the
// later value without a word.
class RepeatWatch {
public:
    bool operator()(int /*depth*/, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start: {
                ObjectRole role = ObjectRole::Other;
                if (open_.empty()) {
                    role = ObjectRole::Theme;
                } else if (open_.back().role == ObjectRole::Theme && open_.back().last_member == "text-styles") {
                    role = ObjectRole::Styles;
                } else if (open_.back().role == ObjectRole::Styles) {
                    role = ObjectRole::Style;
                }
                open_.push_back(OpenValue{role, {}, {}});
                break;
            }
            case Json::parse_event_t::array_start:
                open_.push_back(OpenValue{});
                break;
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                if (!open_.empty()) open_.pop_back();
                break;
            case Json::parse_event_t::key: {
                if (open_.empty() || !parsed.is_string()) break;
                OpenValue& top = open_.back();
                top.last_member = parsed.get<std::string>();
                if (top.role == ObjectRole::Theme || top.role == ObjectRole::Style) {
                    for (const std::string& seen : top.members) {
                        if (seen == top.last_member && !repeated_) repeated_ = seen;
                    }
                    top.members.push_back(top.last_member);
                }
                break;
            }
            case Json::parse_event_t::value:
                break;
        }
        return true;
    }

    const std::optional<std::string>& repeated() const noexcept { return repeated_; }

private:
    std::vector<OpenValue> open_;
    std::optional<std::string> repeated_;
};

ConvertError decode_error(std::string text) { return ConvertError::json(std::move(text)); }

std::string in_quotes(std::string_view name) {
    std::string out = "\"";
    out += name;
    out += '"';
    return out;
}

// An optional colour member: absent and null are both none.
Result<std::optional<std::string>> colour_member(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return decode_error("member " + in_quotes(name) + " must be a string or null");
    return std::optional<std::string>(it->get<std::string>());
}

Result<bool> flag_member(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) return decode_error("missing member " + in_quotes(name));
    if (!it->is_boolean()) return decode_error("member " + in_quotes(name) + " must be a boolean");
    return it->get<bool>();
}

Result<TokenStyle> decode_style(const Json& object, std::string_view token_name) {
    if (!object.is_object()) return decode_error("style " + in_quotes(token_name) + " must be an object");
    TokenStyle style;
    for (auto [field, name] : {std::pair{&style.text_color, "text-color"}, std::pair{&style.background_color, "background-color"}}) {
        Result<std::optional<std::string>> colour = colour_member(object, name);
        if (!colour) return colour.error();
        *field = std::move(colour).value();
    }
    for (auto [field, name] : {std::pair{&style.bold, "bold"}, std::pair{&style.italic, "italic"}, std::pair{&style.underline, "underline"}}) {
        Result<bool> flag = flag_member(object, name);
        if (!flag) return flag.error();
        *field = *flag;
    }
    return style;
}

}  // namespace

Result<Theme> decode_theme_json(std::string_view json) {
    RepeatWatch watch;
    Json root;
    try {
        root = Json::parse(json.begin(), json.end(), std::ref(watch));
    } catch (const Json::exception& e) {
        return decode_error(e.what());
    }
    if (watch.repeated()) return decode_error("repeated member " + in_quotes(*watch.repeated()));
    if (!root.is_object()) return decode_error("a theme must be an object");

    Theme theme;
    const std::pair<std::optional<std::string>*, const char*> colours[] = {
        {&theme.text_color, "text-color"},
        {&theme.background_color, "background-color"},
        {&theme.line_number_color, "line-number-color"},
        {&theme.line_number_background_color, "line-number-background-color"},
    };
    for (auto [field, name] : colours) {
        Result<std::optional<std::string>> colour = colour_member(root, name);
        if (!colour) return colour.error();
        *field = std::move(colour).value();
    }
    auto styles = root.find("text-styles");
    if (styles == root.end()) return decode_error("missing member " + in_quotes("text-styles"));
    if (!styles->is_object()) return decode_error("member " + in_quotes("text-styles") + " must be an object");
    for (auto it = styles->begin(); it != styles->end(); ++it) {
        Result<TokenStyle> style = decode_style(it.value(), it.key());
        if (!style) return style.error();
        theme.text_styles.insert_or_assign(it.key(), std::move(style).value());
    }
    return theme;
}

Result<std::optional<Theme>> theme_by_name(std::string_view name) {
    std::string lowered;
    lowered.reserve(name.size());
    unicode::append_lowercase_text(lowered, name);
    for (std::size_t i = 0; i < kBuiltinThemeNames.size(); ++i) {
        if (lowered != kBuiltinThemeNames[i]) continue;
        Result<Theme> theme = decode_theme_json(kThemeTexts[i]);
        if (!theme) return theme.error();
        return std::optional<Theme>(std::move(theme).value());
    }
    return std::optional<Theme>();
}

const TokenStyle* theme_style_for(const Theme& theme, TokenType type) noexcept {
    auto it = theme.text_styles.find(token_type_name(type));
    return it == theme.text_styles.end() ? nullptr : &it->second;
}

}  // namespace varne
