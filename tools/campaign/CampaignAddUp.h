// `campaign add-up FILE...`: the figures of a campaign's parts (written with
// --figures by shards that ran apart, on other machines or at other times)
// added up and printed as the whole campaign prints them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace campaign {

// Adds up the figures files and prints the figures to `out`. 0 when no part
// found a violation, 1 when one did, 2 when the files cannot be read or are
// not parts of one campaign (`error` set). The parts of one campaign are shards
// I/N of one N with the same command; a shard missing or given twice is said
// so in the first line (and is no error: the figures are those of the parts).
int AddUpFigures(const std::vector<std::string>& paths, std::ostream& out, std::string& error);

int AddUpMain(int argc, char** argv);

} // namespace campaign
