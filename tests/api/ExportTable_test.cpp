// The table of exports: the ordinals that hosts already bind to stay as they shipped.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Rows = std::vector<std::pair<int, std::string>>;

Rows TableRows() {
  return Rows{
#define TAVRIN_EXPORT(Ordinal, Name, Shape) {Ordinal, #Name},
#include "api/ExportTable.def"
  };
}

TEST(ExportTable, TheShippedExportsKeepTheirOrdinals) {
  const Rows shipped = {{1, "TavrinGetLEIDList"},
                        {2, "TavrinGetLibVersion"},
                        {3, "TavrinIsUpdaterEnabled"},
                        {4, "TavrinLaunchKRONotifierOnQuitIfReqd"},
                        {5, "TavrinRelease"}};
  const Rows rows = TableRows();
  ASSERT_GE(rows.size(), shipped.size());
  EXPECT_EQ(Rows(rows.begin(), rows.begin() + shipped.size()), shipped);
  // Later exports take the next numbers, each once.
  std::set<int> ordinals;
  for (const auto& row : rows) EXPECT_TRUE(ordinals.insert(row.first).second) << row.second;
  EXPECT_EQ(*ordinals.begin(), 1);
  EXPECT_EQ(*ordinals.rbegin(), static_cast<int>(rows.size()));
}

}  // namespace
