// The first process scan begun ahead: the first refresh takes its rows instead of scanning, and
// only when it asks the same host for the same floor; later refreshes scan anew.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "collection/collector.h"
#include "support/fake_host.h"

namespace {

using testing_support::FakeHost;

// A scan that says which scan it was in its one row's pid.
struct CountingScan {
    std::shared_ptr<std::atomic<int>> scans = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::vector<double>> floors = std::make_shared<std::vector<double>>();

    collection::Sources sources() const {
        collection::Sources s;
        s.scanProcesses = [scans = scans, floors = floors](platform::Host&, double minMemMB) {
            floors->push_back(minMemMB);
            OrvexProcess row;
            row.pid = ++*scans;
            return std::vector<OrvexProcess>{row};
        };
        return s;
    }
};

TEST(HeadStart, FirstScanTakesTheRowsBegunAheadOnlyForTheSameHostAndFloor) {
    struct Case {
        const char* what;
        bool sameHost;
        double minMemMB;
        int firstPid;  // the scan whose rows the first call answers
    };
    const Case cases[] = {
        {"same host, same floor", true, 50.0, 1},
        {"another floor", true, 25.0, 2},
        {"another host", false, 50.0, 2},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        FakeHost host, other;
        CountingScan counting;
        collection::Sources sources = collection::withHeadStart(host, counting.sources(), 50.0);
        std::vector<OrvexProcess> first =
            sources.scanProcesses(tc.sameHost ? host : other, tc.minMemMB);
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].pid, tc.firstPid);
        // Ahead on the floor it was given, then as asked.
        ASSERT_GE(counting.floors->size(), 1u);
        EXPECT_EQ(counting.floors->front(), 50.0);
        EXPECT_EQ(counting.floors->back(), tc.minMemMB);
        // Every later refresh scans anew.
        const int before = *counting.scans;
        EXPECT_EQ(sources.scanProcesses(host, 50.0).at(0).pid, before + 1);
        EXPECT_EQ(sources.scanProcesses(host, 50.0).at(0).pid, before + 2);
    }
}

TEST(HeadStart, SourcesGoneBeforeTheFirstRefreshWaitForTheScanAndNoneIsMissing) {
    FakeHost host;
    CountingScan counting;
    {
        collection::Sources sources = collection::withHeadStart(host, counting.sources());
        collection::Sources copy = sources;  // a copy shares the one scan begun ahead
        (void)copy;
    }
    // The scan ran to its end before the sources went: nothing ran on after them.
    EXPECT_EQ(*counting.scans, 1);
    // Sources without a process scan come back as they were.
    collection::Sources empty = collection::withHeadStart(host, collection::Sources{});
    EXPECT_FALSE(empty.scanProcesses);
    EXPECT_EQ(*counting.scans, 1);
}

}  // namespace
