// Shared records: LabRole raw values, equality field by field, the memory order.
#include "records/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

OrvexProcess sampleProcess() {
    OrvexProcess p;
    p.pid = 4242;
    p.displayName = "MLX Serve: Qwen3 8B 4bit";
    p.product = "MLX";
    p.memMB = 512.5;
    p.commandLine = "rapid-mlx serve mlx-community/Qwen3-8B-4bit";
    p.labRole = LabRole::inference;
    p.matchedAgents = {"com.example.a", "com.example.b"};
    p.isProtected = false;
    p.ownerName = "me";
    return p;
}

OrvexLaunchAgent sampleAgent() {
    OrvexLaunchAgent a;
    a.label = "com.example.agent";
    a.plistPath = "/Users/me/Library/LaunchAgents/com.example.agent.plist";
    a.program = "/usr/local/bin/agent --flag";
    a.keepAlive = true;
    a.loaded = true;
    a.pid = 77;
    return a;
}

TEST(LabRole, FromRawValue) {
    EXPECT_EQ(labRoleFromRaw("inference"), LabRole::inference);
    EXPECT_EQ(labRoleFromRaw("training"), LabRole::training);
    EXPECT_EQ(labRoleFromRaw("agent"), LabRole::agent);
    EXPECT_EQ(labRoleFromRaw("none"), LabRole::none);
    // Anything else is no role at all, not `none`.
    for (const char* raw : {"None", "NONE", "Inference", "TRAINING", "Agent", "", " none", "none ",
                            "non", "nonex", "inference\n"}) {
        EXPECT_EQ(labRoleFromRaw(raw), std::nullopt) << "'" << raw << "'";
    }
    EXPECT_EQ(labRoleFromRaw(std::string_view("none\0", 5)), std::nullopt);
}

TEST(LabRole, RawValuesRoundTrip) {
    for (LabRole r : {LabRole::inference, LabRole::training, LabRole::agent, LabRole::none}) {
        EXPECT_EQ(labRoleFromRaw(rawValue(r)), r);
    }
    EXPECT_EQ(rawValue(LabRole::inference), "inference");
    EXPECT_EQ(rawValue(LabRole::training), "training");
    EXPECT_EQ(rawValue(LabRole::agent), "agent");
    EXPECT_EQ(rawValue(LabRole::none), "none");
    // Declaration order.
    EXPECT_LT(static_cast<int>(LabRole::inference), static_cast<int>(LabRole::training));
    EXPECT_LT(static_cast<int>(LabRole::training), static_cast<int>(LabRole::agent));
    EXPECT_LT(static_cast<int>(LabRole::agent), static_cast<int>(LabRole::none));
}

TEST(OrvexProcess, EveryFieldTakesPartInEquality) {
    const OrvexProcess base = sampleProcess();
    EXPECT_EQ(base, sampleProcess());

    auto differs = [&](auto change) {
        OrvexProcess p = base;
        change(p);
        return !(p == base);
    };
    EXPECT_TRUE(differs([](OrvexProcess& p) { p.pid = 1; }));
    EXPECT_TRUE(differs([](OrvexProcess& p) { p.displayName = "x"; }));
    EXPECT_TRUE(differs([](OrvexProcess& p) { p.product = "x"; }));
    EXPECT_TRUE(differs([](OrvexProcess& p) { p.memMB = 1.0; }));
    EXPECT_TRUE(differs([](OrvexProcess& p) { p.commandLine = "x"; }));
    EXPECT_TRUE(differs([](OrvexProcess& p) { p.labRole = LabRole::none; }));
    EXPECT_TRUE(differs([](OrvexProcess& p) { p.matchedAgents.pop_back(); }));
    EXPECT_TRUE(differs([](OrvexProcess& p) {  // order matters
        std::swap(p.matchedAgents[0], p.matchedAgents[1]);
    }));
    EXPECT_TRUE(differs([](OrvexProcess& p) { p.isProtected = true; }));
    EXPECT_TRUE(differs([](OrvexProcess& p) { p.ownerName = "uid 501"; }));
    EXPECT_TRUE(differs([](OrvexProcess& p) { p.gpuMemMB = 1.0; }));
    EXPECT_TRUE(differs([](OrvexProcess& p) { p.gpuRamMB = 1.0; }));
}

TEST(OrvexProcess, NegativeZeroEqualsZero) {
    OrvexProcess a = sampleProcess();
    OrvexProcess b = sampleProcess();
    a.memMB = 0.0;
    b.memMB = -0.0;
    ASSERT_TRUE(std::signbit(b.memMB));
    EXPECT_EQ(a, b);
}

TEST(OrvexProcess, NaNEqualsNothing) {
    OrvexProcess a = sampleProcess();
    a.memMB = std::numeric_limits<double>::quiet_NaN();
    const OrvexProcess copy = a;
    EXPECT_FALSE(a == copy);
    EXPECT_FALSE(a == a);
}

// Sorting needs a strict weak order: with a plain ">" a NaN size compares unordered with every
// row and leaves the rows around it in any order.
TEST(OrvexProcess, MemoryOrderPutsNaNLastAndKeepsTiesInPlace) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* what;
        std::vector<double> sizes;
        std::vector<int32_t> order;  // pids (the index in sizes) after a stable sort
    } cases[] = {
        {"largest first", {1.0, 3.0, 2.0}, {1, 2, 0}},
        {"NaN among sizes", {2.0, nan, 5.0, 1.0}, {2, 0, 3, 1}},
        {"NaN first and last", {nan, 4.0, 9.0, nan}, {2, 1, 0, 3}},
        {"NaN ties with minus infinity", {-inf, nan, 0.0}, {2, 0, 1}},
        {"ties keep their order", {7.0, 7.0, 8.0, 7.0}, {2, 0, 1, 3}},
        {"only NaN", {nan, nan}, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<OrvexProcess> rows;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            OrvexProcess p;
            p.pid = static_cast<int32_t>(i);
            p.memMB = c.sizes[i];
            rows.push_back(p);
        }
        std::stable_sort(rows.begin(), rows.end(), usesMoreMemory);
        std::vector<int32_t> order;
        for (const auto& p : rows) order.push_back(p.pid);
        EXPECT_EQ(order, c.order);
        for (const auto& a : rows) EXPECT_FALSE(usesMoreMemory(a, a));
    }
}

TEST(OrvexLaunchAgent, EveryFieldTakesPartInEquality) {
    const OrvexLaunchAgent base = sampleAgent();
    EXPECT_EQ(base, sampleAgent());
    auto differs = [&](auto change) {
        OrvexLaunchAgent a = base;
        change(a);
        return !(a == base);
    };
    EXPECT_TRUE(differs([](OrvexLaunchAgent& a) { a.label = "x"; }));
    EXPECT_TRUE(differs([](OrvexLaunchAgent& a) { a.plistPath = "x"; }));
    EXPECT_TRUE(differs([](OrvexLaunchAgent& a) { a.program = "x"; }));
    EXPECT_TRUE(differs([](OrvexLaunchAgent& a) { a.keepAlive = false; }));
    EXPECT_TRUE(differs([](OrvexLaunchAgent& a) { a.loaded = false; }));
    EXPECT_TRUE(differs([](OrvexLaunchAgent& a) { a.pid = 78; }));
    EXPECT_TRUE(differs([](OrvexLaunchAgent& a) { a.pid.reset(); }));
}

TEST(OrvexLaunchAgent, AbsentPidIsNotZero) {
    OrvexLaunchAgent absent = sampleAgent();
    OrvexLaunchAgent zero = sampleAgent();
    absent.pid.reset();
    zero.pid = 0;
    EXPECT_NE(absent, zero);

    OrvexLaunchAgent absent2 = sampleAgent();
    absent2.pid.reset();
    EXPECT_EQ(absent, absent2);
}

}  // namespace
