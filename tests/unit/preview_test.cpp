#include "preview/preview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace {

// Every level lands in the bin that spans it, however far the later ones widen the bins, and
// none is lost when bins are merged.
TEST(Histogram, KeepsEveryLevelInItsBin) {
  const std::vector<std::vector<float>> cases = {
      {0.61f, 0.36f, -0.55f, -0.55f},                     // a few centimetres apart
      {-1.0f, -1.0f, -0.0009f, 0.0f},                     // just below a bin's edge
      {100.0f, 99.75f, -250.0f, -250.0f, 0.001f, -0.2f},  // ranges that double the bins often
      {3.0f, 3.0f},                                       // one level alone
  };
  for (const std::vector<float>& levels : cases) {
    preview::Histogram histogram;
    for (std::size_t at = 0; at + 1 < levels.size(); at += 2) {
      histogram.add(levels[at], levels[at + 1]);
    }
    auto total = [](const auto& bins) { return std::accumulate(bins.begin(), bins.end(), 0LL); };
    EXPECT_EQ(total(histogram.before()), static_cast<long long>(levels.size() / 2));
    EXPECT_EQ(total(histogram.after()), static_cast<long long>(levels.size() / 2));
    for (std::size_t at = 0; at < levels.size(); ++at) {
      double bin = std::floor((levels[at] - histogram.start()) / histogram.width());
      ASSERT_GE(bin, 0) << levels[at];
      ASSERT_LT(bin, preview::Histogram::kBins) << levels[at];
      const auto& bins = at % 2 == 0 ? histogram.before() : histogram.after();
      EXPECT_GT(bins[static_cast<std::size_t>(bin)], 0) << levels[at];
    }
  }
}

// Levels that no bin can hold are left out rather than widening the bins without end.
TEST(Histogram, LeavesOutLevelsBeyondReach) {
  preview::Histogram histogram;
  histogram.add(0.5f, 0.25f);
  histogram.add(INFINITY, 0.0f);
  histogram.add(NAN, 0.0f);
  histogram.add(1e30f, 1e30f);
  EXPECT_EQ(histogram.before()[static_cast<std::size_t>(
                std::floor((0.5 - histogram.start()) / histogram.width()))],
            1);
  EXPECT_LT(histogram.width(), 1.0);
}

}  // namespace
