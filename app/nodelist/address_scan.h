// The scans that know each entry's address: the search by address, and the
// structure lines that the text search passes over for the address output.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/nodelist/address.h"
#include "app/nodelist/nodelist.h"

namespace twk {

// Takes the structure lines (Zone, Region, Host) among whole lines that a
// scan passes over, so that `t` knows the net of the next entry; the other
// lines change nothing the next entry's address needs. Returns the number
// of line ends in `lines`; sets maybeLong, when given, when a line in them
// may be longer than kLineBound (a closer look tells). Only line starts
// whose word begins Zone, Region or Host are looked at, in the same sweep
// that counts the line ends.
std::size_t PassLines(AddressTracker& t, std::string_view lines, bool* maybeLong = nullptr);

// One pass over the node list for a search by address: onAddressMatch gets
// every entry whose address the query matches (a comment never matches),
// with at most kLineBound bytes of its line, and its address. onCell,
// onLongLine and afterBlock work as for SearchScan (a line's cell comes
// before its match). The file is read in blocks; outside the nets and zones
// the query can match only the line ends and the structure lines are looked
// for. Returns the number of matches.
long long AddressScan(const std::string& path, const AddressQuery& query, long defaultZone, long long totalLines,
                      const ScanCallbacks& callbacks, std::size_t blockSize = kScanBlockSize);

}  // namespace twk
