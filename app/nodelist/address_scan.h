// The scans that know each entry's address: the search by address, and the
// structure lines that the text search passes over for the address output.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/nodelist/address.h"
#include "app/nodelist/nodelist.h"

namespace twk {

// The addresses of a text search's matches, for the address output. The
// search gives it every run of whole lines it reads (ScanCallbacks::onRun),
// then the lines it matched in that run, in order; Line gives each the
// address an AddressTracker fed every line of the list would give it. A run
// is looked at only for its Zone lines (a Z after a line end) and for the
// net in force at its end; the net of a match is that of the last Region,
// Host or Zone line before it, looked for backwards from the match as far
// as the line asked for before. Keeps three numbers and the run's Zone
// lines.
class RunAddresses {
 public:
  explicit RunAddresses(long defaultZone = 1);

  // The next run of whole lines; the lines of the run before are done.
  void Run(std::string_view lines);
  // The same, where the run's Zone lines are told by ZoneStart instead of
  // looked for here (ScanCallbacks::onZoneStart).
  void Begin(std::string_view lines);
  // A line of the last run begun starts at `at` with Z or z; told in order,
  // each before any line from there on is asked for.
  void ZoneStart(std::size_t at);
  // A line of the last run, after every line asked for before it: true with
  // its address in `at` when the line is an entry.
  bool Line(std::string_view line, NodeAddress& at);
  // The same for a line cut into its fields already (f = SplitNodeLine(line)).
  bool Line(std::string_view line, const NodeFields& f, NodeAddress& at);
  // The line's entry in the address output (FormatAddressEntryTo), its
  // address taken as Line takes it, written at d with the room and scratch
  // FormatAddressEntryTo asks for; returns its end. The line is cut into its
  // fields once for both, and a node's number is copied from the line where
  // the line writes it as the address does. Defined with the formats
  // (format.cpp), where the split and the columns are made inline.
  char* Entry(char* d, std::string_view line);
  // The zone and the net after the last run.
  long zone() const { return endZone_; }
  long net() const { return endNet_; }

 private:
  struct ZoneLine {
    std::size_t at;
    long zone;
  };
  // The zone and the net up to the line at k of the last run (its bytes
  // run to k + size), then what the line itself does (kind, with its number
  // n): Line's answer for it.
  bool Take(std::size_t k, std::size_t size, NodeLineKind kind, long n, NodeAddress& at) {
    while (nextZone_ < zones_.size() && zones_[nextZone_].at < k) zone_ = zones_[nextZone_++].zone;
    // Right after the line asked for before, only its line end lies between.
    if (askedStarts_ || k - asked_ > 2) TakeNets(k);
    // The line itself is taken here: the next look goes back to its end.
    asked_ = k + size;
    askedStarts_ = false;
    at.zone = zone_;
    switch (kind) {
      case NodeLineKind::kNone:
        return false;
      case NodeLineKind::kZone:
        at.zone = n;
        net_ = n;
        at.node = 0;
        break;
      case NodeLineKind::kNet:
        net_ = n;
        at.node = 0;
        break;
      case NodeLineKind::kNode:
        at.node = n;
        break;
    }
    at.net = net_;
    return true;
  }
  // The net of the last Region, Host or Zone line between the line asked
  // for before and the line at k, when there is one.
  void TakeNets(std::size_t k);

  const unsigned char* p_ = nullptr;
  std::size_t n_ = 0;
  std::size_t asked_ = 0;     // the lines before it have been taken into net_
  bool askedStarts_ = true;   // asked_ is a line start (else the end of a line asked for)
  long zone_, net_;        // the zone at the line asked for last, the net before asked_
  std::size_t nextZone_ = 0;
  std::vector<ZoneLine> zones_;  // the run's Zone lines
  long endZone_, endNet_;        // after the run
};

// One pass over the node list for a search by address: onAddressMatch gets
// every entry whose address the query matches (a comment never matches),
// with at most kLineBound bytes of its line, and its address. onCell,
// onLongLine and afterBlock work as for SearchScan (a line's cell comes
// before its match). The list is read by ListRuns, mapped in windows of
// blockSize bytes (read in blocks of a size that is no whole number of
// pages); outside the nets and zones the query can match only the line ends,
// byte 26 and the structure lines that can bring the scan into one are
// looked for (outside the zone asked for the Zone lines, outside the net the
// Zone lines and the Region and Host lines of that net). Returns the number
// of matches.
long long AddressScan(const std::string& path, const AddressQuery& query, long defaultZone, long long totalLines,
                      const ScanCallbacks& callbacks, std::size_t blockSize = kSearchBlockSize);

}  // namespace twk
