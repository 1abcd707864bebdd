// Role classification from live process signals: the executable name and the command line.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"
#include "scanner/extended_rules.h"

namespace ProcessScanner {

// Launchers that are never classified (the program they start is classified on its own).
const std::set<std::string, std::less<>>& wrapperExecutables();

// The core rules.
LabRole classifyLabRole(std::string_view name, const std::vector<std::string>& cmdline,
                        std::string_view joined);
// place: the folders the program runs from, one a line (see conditionsHold); the extended
// rules alone read it.
LabRole classifyLabRole(std::string_view name, const std::vector<std::string>& cmdline,
                        std::string_view joined, RuleSet rules, std::string_view place = {});

// The extended rule that decides a command line, if one does (wrappers are not asked about).
const ExtendedRule* matchExtendedRule(const Program& program, std::string_view joined,
                                      std::string_view place = {});

// exe: lower-cased base name; lower: lower-cased joined line; args: lower-cased arguments.
bool isTrainingProcess(std::string_view exe, std::string_view lower,
                       const std::vector<std::string>& args, bool isServing);

// The keyword lists of the core rules, each tested as a whole.
std::span<const std::string_view> trainingMarkers();
std::span<const std::string_view> adapterMarkers();
std::span<const std::string_view> frameworkMarkers();
std::span<const std::string_view> serverRuntimes();
std::span<const std::string_view> agentFrameworks();

}  // namespace ProcessScanner
