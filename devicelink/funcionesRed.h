// Address texts of the older controllers' protocol: dotted IPv4 text to and from the 32-bit value
// the packets carry (first octet in the most significant byte), and a MAC address as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace devicelink {

// Exactly four decimal parts of 0 to 255 and nothing else; false (AValue left alone) otherwise. A
// short or long text would readdress a controller to an address nobody meant.
bool IPStrToLongWord(const std::string& AText, uint32_t& AValue);
std::string LongWordToIPStr(uint32_t AValue);
// The first six bytes as upper-case hexadecimal pairs joined by ASeparator; fewer bytes give
// fewer pairs.
std::string MACBytesToStr(const uint8_t* ABytes, size_t ACount, const std::string& ASeparator);

} // namespace devicelink
