/*
 * Turns error numbers into their English texts, maps result codes onto the language's error
 * numbers, and throws ScriptError for the engine. errorText and errorNumberOf each keep a lookup
 * table that is built on the first call and only read after that. raise builds the exception, and
 * its one-argument form takes the description from errorText.
 */
#include "vbscript/Errors.h"

#include <unordered_map>

namespace tn::vbs {

QString errorText(int number) {
    // Some numbers share a text: 7 and 1001 are both "Out of memory", and 501 and 5008 are both
    // "Illegal assignment", so the text alone does not tell a compile error from a run-time one.
    // The last entry is keyed on err::BudgetExceeded, so its text follows that constant.
    static const std::unordered_map<int, const char*> texts = {
        {3, "Return without GoSub"},
        {5, "Invalid procedure call or argument"},
        {6, "Overflow"},
        {7, "Out of memory"},
        {9, "Subscript out of range"},
        {10, "This array is fixed or temporarily locked"},
        {11, "Division by zero"},
        {13, "Type mismatch"},
        {14, "Out of string space"},
        {17, "Can't perform requested operation"},
        {28, "Out of stack space"},
        {35, "Sub or Function not defined"},
        {48, "Error in loading DLL"},
        {51, "Internal error"},
        {52, "Bad file name or number"},
        {53, "File not found"},
        {54, "Bad file mode"},
        {55, "File already open"},
        {57, "Device I/O error"},
        {58, "File already exists"},
        {61, "Disk full"},
        {62, "Input past end of file"},
        {67, "Too many files"},
        {68, "Device unavailable"},
        {70, "Permission denied"},
        {71, "Disk not ready"},
        {74, "Can't rename with different drive"},
        {75, "Path/File access error"},
        {76, "Path not found"},
        {91, "Object variable not set"},
        {92, "For loop not initialized"},
        {94, "Invalid use of Null"},
        {322, "Can't create necessary temporary file"},
        {424, "Object required"},
        {429, "ActiveX component can't create object"},
        {430, "Class doesn't support Automation"},
        {432, "File name or class name not found during Automation operation"},
        {438, "Object doesn't support this property or method"},
        {440, "Automation error"},
        {445, "Object doesn't support this action"},
        {446, "Object doesn't support named arguments"},
        {447, "Object doesn't support current locale setting"},
        {448, "Named argument not found"},
        {449, "Argument not optional"},
        {450, "Wrong number of arguments or invalid property assignment"},
        {451, "Object not a collection"},
        {453, "Specified DLL function not found"},
        {455, "Code resource lock error"},
        {457, "This key is already associated with an element of this collection"},
        {458, "Variable uses an Automation type not supported in VBScript"},
        {462, "The remote server machine does not exist or is unavailable"},
        {481, "Invalid picture"},
        {500, "Variable is undefined"},
        {501, "Illegal assignment"},
        {502, "Object not safe for scripting"},
        {503, "Object not safe for initializing"},
        {504, "Object not safe for creating"},
        {505, "Invalid or unqualified reference"},
        {506, "Class not defined"},
        {507, "An exception occurred"},
        {1001, "Out of memory"},
        {1002, "Syntax error"},
        {1003, "Expected ':'"},
        {1005, "Expected '('"},
        {1006, "Expected ')'"},
        {1007, "Expected ']'"},
        {1010, "Expected identifier"},
        {1011, "Expected '='"},
        {1012, "Expected 'If'"},
        {1013, "Expected 'To'"},
        {1014, "Expected 'End'"},
        {1015, "Expected 'Function'"},
        {1016, "Expected 'Sub'"},
        {1017, "Expected 'Then'"},
        {1018, "Expected 'Wend'"},
        {1019, "Expected 'Loop'"},
        {1020, "Expected 'Next'"},
        {1021, "Expected 'Case'"},
        {1022, "Expected 'Select'"},
        {1023, "Expected expression"},
        {1024, "Expected statement"},
        {1025, "Expected end of statement"},
        {1026, "Expected integer constant"},
        {1027, "Expected 'While' or 'Until'"},
        {1028, "Expected 'While', 'Until' or end of statement"},
        {1029, "Expected 'With'"},
        {1030, "Identifier too long"},
        {1031, "Invalid number"},
        {1032, "Invalid character"},
        {1033, "Unterminated string constant"},
        {1034, "Unterminated comment"},
        {1037, "Invalid use of 'Me' keyword"},
        {1038, "'loop' without 'do'"},
        {1039, "Invalid 'exit' statement"},
        {1040, "Invalid 'for' loop control variable"},
        {1041, "Name redefined"},
        {1042, "Must be first statement on the line"},
        {1044, "Cannot use parentheses when calling a Sub"},
        {1045, "Expected literal constant"},
        {1046, "Expected 'In'"},
        {1047, "Expected 'Class'"},
        {1048, "Must be defined inside a Class"},
        {1049, "Expected Let or Set or Get in property declaration"},
        {1050, "Expected 'Property'"},
        {1051, "Number of arguments must be consistent across property declarations"},
        {1052, "Cannot have multiple default property/method in a Class"},
        {1053, "Class initialize or terminate do not have arguments"},
        {1054, "Property set or let must have at least one argument"},
        {1055, "Unexpected 'Next'"},
        {1057, "'Default' must go with 'Public'"},
        {1058, "'Default' can only be on Property Get"},
        {5008, "Illegal assignment"},
        {5017, "Syntax error in regular expression"},
        {5018, "Unexpected quantifier"},
        {5019, "Expected ']' in regular expression"},
        {5020, "Expected ')' in regular expression"},
        {5021, "Invalid range in character set"},
        {32811, "Element not found"},
        {err::BudgetExceeded, "Script ran longer than allowed"},
    };
    auto it = texts.find(number);
    // A number with no entry, such as 0 or any negative result code, gets the generic text instead
    // of an empty string. The stored texts are plain ASCII, so reading them as Latin-1 is exact.
    return it == texts.end() ? QStringLiteral("Unknown runtime error") : QString::fromLatin1(it->second);
}

// Worked examples: 0x800A000D passes the facility test and yields 13, "Type mismatch". 0x80070005
// fails that test, and the table turns it into 70, "Permission denied". 0x800A0000 itself yields
// 0, which Err.Raise turns away as an invalid call.
int errorNumberOf(int32_t hresult) {
    // Working on the unsigned bit pattern lets the masks and the table keys, all above INT32_MAX,
    // compare with the negative int32 that a failure code arrives as.
    const uint32_t h = static_cast<uint32_t>(hresult);
    // The language's own errors as result codes (facility 10): the number is the code.
    if ((h & 0xFFFF0000u) == 0x800A0000u)
        return static_cast<int>(h & 0xFFFFu);
    // Several system codes collapse onto one number: 0x80020003 and 0x80020006 both become 438,
    // and the two class lookup failures both become 429.
    static const std::unordered_map<uint32_t, int> known = {
        {0x80004001u, 445}, // not implemented
        {0x80004002u, 430}, // no such interface
        {0x80070002u, 53},  // file not found
        {0x80070003u, 76},  // path not found
        {0x80070005u, 70},  // access denied
        {0x8007000Eu, 7},   // out of memory
        {0x80070057u, 5},   // invalid argument
        {0x80020003u, 438}, // member not found
        {0x80020004u, 448}, // named argument not found
        {0x80020005u, 13},  // type mismatch
        {0x80020006u, 438}, // unknown name
        {0x80020007u, 446}, // no named arguments
        {0x80020008u, 458}, // bad variable type
        {0x8002000Au, 6},   // overflow
        {0x8002000Bu, 9},   // bad index
        {0x8002000Cu, 447}, // unknown locale
        {0x8002000Du, 10},  // array locked
        {0x8002000Eu, 450}, // bad argument count
        {0x8002000Fu, 449}, // argument not optional
        {0x80020011u, 451}, // not a collection
        {0x80020012u, 11},  // division by zero
        {0x80040154u, 429}, // class not registered
        {0x800401F3u, 429}, // invalid class string
    };
    auto it = known.find(h);
    // A code found in neither place comes back unchanged. A positive number such as 13 matches no
    // key, because every key has the top bit set, and an unknown failure code stays negative.
    return it == known.end() ? hresult : it->second;
}

// This overload always throws. The ScriptError constructor fills in the description from
// errorText, so an unknown number carries "Unknown runtime error".
void raise(int number) {
    throw ScriptError(number);
}

// Source is left empty here; recordError later shows an empty source as "VBScript runtime error".
void raise(int number, const QString& description) {
    throw ScriptError(number, description);
}

} // namespace tn::vbs
