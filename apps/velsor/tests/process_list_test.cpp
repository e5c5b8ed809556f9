/*
 * Checks that read_process_list turns a JSON array into rows in the array's order, and that one
 * bad entry fails the whole text instead of dropping a row.
 */
#include <gtest/gtest.h>

#include "velsor/app/process_list.hpp"

namespace velsor::app {
namespace {

TEST(ProcessList, ReadsRowsInOrder) {
  auto rows = read_process_list(
      " [{\"id\":\"pid:42\",\"label\":\"zoom\",\"exe\":\"/usr/bin/"
      "zoom\",\"start_time\":17,\"active\":false},"
      "{\"id\":\"pid:7\",\"label\":\"a\",\"exe\":\"/a\",\"active\":true,\"extra\":[1]},"
      "{\"id\":\"pid:8\",\"label\":\"b\",\"exe\":\"/b\",\"start_time\":null,\"active\":false}]\n");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0], (ProcessRow{"pid:42", "zoom", "/usr/bin/zoom", 17, false}));
  // The unknown key "extra" is skipped. A missing start_time, as here, and a null one, as in the
  // third row, both read as no value.
  EXPECT_FALSE((*rows)[1].start_time);
  EXPECT_TRUE((*rows)[1].active);
  EXPECT_FALSE((*rows)[2].start_time);
  EXPECT_TRUE(read_process_list("[]").value().empty());
}

TEST(ProcessList, RefusesTheWholeOutput) {
  // Blank text is an error, unlike "[]"; so are a missing or repeated "active", a negative
  // start_time and text after the array.
  for (const char* output : {
           "",
           "  \n",
           "{}",
           R"([{"id":"pid:1","label":"a","exe":"/a"}])",
           R"([{"id":"pid:1","label":"a","exe":"/a","start_time":-1,"active":false}])",
           R"([{"id":"pid:1","label":"a","exe":"/a","active":false,"active":true}])",
           R"([{"id":"pid:1","label":"a","exe":"/a","active":false}] x)",
       }) {
    EXPECT_FALSE(read_process_list(output)) << output;
  }
}

}  // namespace
}  // namespace velsor::app
