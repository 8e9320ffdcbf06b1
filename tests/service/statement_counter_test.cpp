// The statement counter of the test support, which the statement-count
// tests rely on: one count per execution, however many rows it steps
// through, and only for the statements whose text matches.
#include "support/statements/statement_counter.h"

#include <gtest/gtest.h>

#include "support/service/service_test.h"

namespace {

using StatementCounterTest = testsupport::ServiceTest;

TEST_F(StatementCounterTest, CountsEachExecutionOnceForTheCountersThatMatch) {
  testsupport::StatementCounter all;
  testsupport::StatementCounter three_rows("VALUES (1), (2), (3)");
  testsupport::StatementCounter none("no statement says this");
  for (int i = 0; i < 4; ++i) {
    auto rows = db_->Query("SELECT column1 FROM (VALUES (1), (2), (3))");
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->rows.size(), 3u);
  }
  EXPECT_EQ(three_rows.Count(), 4);
  EXPECT_GE(all.Count(), 4);
  EXPECT_EQ(none.Count(), 0);
  {
    testsupport::StatementCounter later("VALUES (1), (2), (3)");
    ASSERT_TRUE(db_->Query("SELECT column1 FROM (VALUES (1), (2), (3))"));
    EXPECT_EQ(later.Count(), 1) << "counts only from its making";
  }
  EXPECT_EQ(three_rows.Count(), 5);
}

}  // namespace
