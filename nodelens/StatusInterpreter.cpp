/*
 * Turns a printer's eight status bytes into a status word and tooltip, and records raw status
 * bytes in an ini file. interpretStatus first derives the word from fixed bit rules. It then loads
 * the status XML, applies its toner order to the record, and scans the Status table for the first
 * entry whose pattern matches the bytes, through an optional mask. That entry's STRING attribute
 * replaces the tooltip. Patterns are bracketed hex bytes read by parseStatusPattern.
 */
#include "nodelens/StatusInterpreter.h"

#include <cctype>
#include <cstdio>

#include "nodelens/ProfileFile.h"
#include "nodelens/XmlDocument.h"

namespace nodelens {
namespace {

// Returns -1 for any character that is not a hex digit.
int hexValue(char c) {
    if (!std::isxdigit(static_cast<unsigned char>(c)))
        return -1;
    return std::isdigit(static_cast<unsigned char>(c))
               ? c - '0'
               : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// Pattern byte i stands for status byte i up to 3; bytes 4 to 7 are written in reverse.
int statusIndex(std::size_t patternIndex) {
    return patternIndex < 4 ? static_cast<int>(patternIndex) : 11 - static_cast<int>(patternIndex);
}

// Only the groups a pattern gives are compared; a mask group that is missing compares exactly.
bool matches(const int (&status)[8], const StatusPattern& pattern,
             const std::optional<StatusPattern>& mask) {
    // Example: pattern [1A] with mask [F0] compares only the high nibble, so status 0x1F matches.
    // Without a mask byte at that position, all eight bits must agree.
    for (std::size_t i = 0; i < pattern.count; ++i) {
        const auto actual = static_cast<std::uint8_t>(status[statusIndex(i)]);
        const std::uint8_t bits = mask && i < mask->count ? mask->bytes[i] : 0xFF;
        if ((pattern.bytes[i] & bits) != (actual & bits))
            return false;
    }
    return true;
}

// Each of TonerK, TonerC, TonerM and TonerY that is missing as an attribute on the first
// TonerOrder element marks that toner as noToner. Without a TonerOrder element the levels stay as
// they are.
void applyTonerOrder(const xercesc::DOMDocument* document, NotifyStruct& record) {
    const auto* order = firstDescendant(document, "TonerOrder");
    if (!order)
        return;
    const std::pair<const char*, TonerByte> toners[] = {
        {"TonerK", TonerK}, {"TonerC", TonerC}, {"TonerM", TonerM}, {"TonerY", TonerY}};
    for (const auto& [attribute, toner] : toners)
        if (!attributeOf(order, attribute))
            tonerLevel(record, toner) = noToner;
}

// Bits 0x18 of byte 0 mean printing, and a byte 1 of 1 lets byte 2 pick a state instead. After
// that, bit 0x01 or 0x02 only fills an empty word, while bit 0x04 forces error over anything, and
// a word still empty also ends as error. Examples: b0=0x0C gives printing, then error; b0=0x01,
// b1=1, b2=3 stays idle with tooltip "Power Save".
std::string wordFromBytes(const int (&b)[8], std::string& tooltip) {
    std::string word;
    if (b[0] & 0x18)
        word = "PRTSTATUSPRINTING";
    if (b[1] == 1) {
        switch (b[2]) {
        case 2:
            word = "PRTSTATUSOFFLINE";
            break;
        case 3:
            word = "PRTSTATUSIDLE";
            tooltip = "Power Save";
            break;
        case 4:
            word = "PRTSTATUSPRINTING";
            break;
        case 5:
            word = "PRTSTATUSWARMUP";
            break;
        case 6:
            word = "PRTSTATUSERROR";
            tooltip = "Recovery";
            break;
        default:
            break;
        }
    }
    if ((b[0] & 0x01) && word.empty())
        word = "PRTSTATUSIDLE";
    else if ((b[0] & 0x02) && word.empty())
        word = "PRTSTATUSWARNING";
    else if (b[0] & 0x04)
        word = "PRTSTATUSERROR";
    else if (word.empty())
        word = "PRTSTATUSERROR";
    return word;
}

} // namespace

StatusPattern parseStatusPattern(std::string_view text) {
    StatusPattern pattern;
    std::size_t pos = 0;
    // Reads "[HH]" groups left to right, up to bytes.size() of them. "[1A][zz]" gives 0x1A and
    // 0xFF, since a bad hex digit makes the byte 0xFF. A group missing its closing ']' is still
    // stored, and parsing stops there.
    while (pos < text.size() && pattern.count < pattern.bytes.size()) {
        if (text[pos] != '[' || pos + 2 >= text.size())
            break;
        const int high = hexValue(text[pos + 1]);
        const int low = hexValue(text[pos + 2]);
        pattern.bytes[pattern.count++] =
            high < 0 || low < 0 ? 0xFF : static_cast<std::uint8_t>(high * 16 + low);
        if (pos + 3 >= text.size() || text[pos + 3] != ']')
            break;
        pos += 4;
    }
    return pattern;
}

std::optional<StatusResult> interpretStatus(XmlDocument* document,
                                            const std::filesystem::path& statusFile,
                                            NotifyStruct& record) {
    int status[8];
    std::copy(std::begin(record.status), std::end(record.status), status);
    StatusResult result;
    // A zero second byte means disconnected. This is decided before the XML is touched, so no
    // document is needed for that case.
    if (status[1] == 0)
        return StatusResult{"PRTSTATUSDISCONNECTED", ""};
    // The word is computed before loading, but every failure below returns nullopt and discards
    // it.
    result.word = wordFromBytes(status, result.tooltip);

    if (!document || !document->load(statusFile))
        return std::nullopt;
    // Toner changes reach the record even when no table entry matches later.
    applyTonerOrder(document->document(), record);

    const auto* table = firstDescendant(document->document(), "Status");
    if (!table)
        return std::nullopt;
    // Scans in document order, and the first matching entry wins; entries without Status text are
    // skipped.
    for (auto* entry = table->getFirstChild(); entry; entry = entry->getNextSibling()) {
        const auto patternText = textOf(firstChildElement(entry, "Status"));
        if (patternText.empty())
            continue;
        const auto pattern = parseStatusPattern(patternText);
        const auto maskText = textOf(firstChildElement(entry, "Mask"));
        std::optional<StatusPattern> mask;
        if (!maskText.empty())
            mask = parseStatusPattern(maskText);
        if (!matches(status, pattern, mask))
            continue;
        // A match on a node that is not an element ends the search without a result.
        if (entry->getNodeType() != xercesc::DOMNode::ELEMENT_NODE)
            return std::nullopt;
        if (auto text = attributeOf(static_cast<const xercesc::DOMElement*>(entry), "STRING"))
            result.tooltip = std::move(*text);
        return result;
    }
    return std::nullopt;
}

void writeStatusRecord(const std::filesystem::path& statusIni, const std::string& port,
                       const std::string& driver, const std::array<std::uint8_t, 8>& status) {
    // Example: port "USB001", driver "D" and bytes 1 to 8 store key USB001 with value "[STATUS
    // USB001 FROM D] 0x1 0x2 0x3 0x4 0x5 0x6 0x7 0x8".
    const auto header = "[STATUS " + port + " FROM " + driver + "]";
    // Each byte prints as at most " 0xff", which is five characters, so eight of them plus the
    // terminator fit in 41.
    char bytes[8 * 5 + 1];
    std::snprintf(bytes, sizeof bytes, " 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x", status[0],
                  status[1], status[2], status[3], status[4], status[5], status[6], status[7]);
    // The port is the key, so a later record for the same port replaces the earlier one in the
    // PrinterStatus section.
    writeProfileString(statusIni, "PrinterStatus", port, header + bytes);
}

} // namespace nodelens
