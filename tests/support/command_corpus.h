// The corpus of labelled command lines (tests/fixtures/corpus/command_lines.tsv) and the figures
// the rules reach on it: per-role precision and recall, accuracy, and how often the family of
// an ML line shows in its name.
#pragma once

#include <array>
#include <cstddef>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "records/records.h"
#include "scanner/friendly_naming.h"
#include "scanner/role_classification.h"
#include "scanner/scan_pipeline.h"

namespace command_corpus {

struct Line {
    std::string source;
    bool knownMiss = false;  // the rules are known to get it wrong
    LabRole role = LabRole::none;
    std::string family;  // empty when none is known
    std::vector<std::string> argv;
    int lineNumber = 0;
};

// The lines of the file; an unreadable file or a malformed row gives nothing.
inline std::optional<std::vector<Line>> load(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::vector<Line> lines;
    std::string row;
    int number = 0;
    while (std::getline(in, row)) {
        ++number;
        if (row.empty() || row[0] == '#' || row[0] == '@') continue;
        std::vector<std::string> fields;
        std::stringstream split(row);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        if (fields.size() < 4) return std::nullopt;
        Line line;
        line.lineNumber = number;
        line.knownMiss = fields[0].starts_with("!");
        line.source = line.knownMiss ? fields[0].substr(1) : fields[0];
        const std::optional<LabRole> role = labRoleFromRaw(fields[1]);
        if (!role) return std::nullopt;
        line.role = *role;
        line.family = fields[2] == "-" ? std::string() : fields[2];
        line.argv.assign(fields.begin() + 3, fields.end());
        lines.push_back(std::move(line));
    }
    return lines;
}

struct Outcome {
    LabRole role;
    std::string display, product;
};

// What the scan works out for the line: its name is the first argument's last path component.
inline Outcome run(const Line& line, ProcessScanner::RuleSet rules) {
    const std::string name = platform::text::lastPathComponent(line.argv.front());
    const std::string joined = platform::text::join(line.argv, " ");
    // Named as the scan names a listed row: from what masking left.
    auto shown = ProcessScanner::showArguments(line.argv, name, rules);
    return {ProcessScanner::classifyLabRole(name, line.argv, joined, rules),
            std::move(shown.displayName), std::move(shown.product)};
}

inline bool familyShows(const Line& line, const Outcome& outcome) {
    const std::string family = platform::text::lower(line.family);
    return platform::text::contains(platform::text::lower(outcome.display), family) ||
           platform::text::contains(platform::text::lower(outcome.product), family);
}

struct Figures {
    static constexpr std::array<LabRole, 4> kRoles = {LabRole::inference, LabRole::training,
                                                      LabRole::agent, LabRole::none};
    std::map<LabRole, int> truePositives, predicted, actual;
    int lines = 0, correct = 0;
    int familyLines = 0, familyShown = 0;  // ML lines with a known family

    double precision(LabRole role) const {
        const int p = predicted.contains(role) ? predicted.at(role) : 0;
        return p == 0 ? 1.0 : double(truePositives.contains(role) ? truePositives.at(role) : 0) / p;
    }
    double recall(LabRole role) const {
        const int a = actual.contains(role) ? actual.at(role) : 0;
        return a == 0 ? 1.0 : double(truePositives.contains(role) ? truePositives.at(role) : 0) / a;
    }
    double accuracy() const { return lines == 0 ? 1.0 : double(correct) / lines; }
    double familyCoverage() const {
        return familyLines == 0 ? 1.0 : double(familyShown) / familyLines;
    }
};

inline Figures measure(const std::vector<Line>& lines, ProcessScanner::RuleSet rules) {
    Figures f;
    for (const Line& line : lines) {
        const Outcome outcome = run(line, rules);
        ++f.lines;
        ++f.actual[line.role];
        ++f.predicted[outcome.role];
        if (outcome.role == line.role) {
            ++f.correct;
            ++f.truePositives[line.role];
        }
        if (line.role != LabRole::none && !line.family.empty()) {
            ++f.familyLines;
            if (familyShows(line, outcome)) ++f.familyShown;
        }
    }
    return f;
}

}  // namespace command_corpus
