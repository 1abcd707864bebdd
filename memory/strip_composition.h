// Fills the strip from the memory snapshot and the largest processes.
#pragma once

#include <memory>
#include <vector>

#include "memory/pressure_view.h"
#include "memory/system_memory.h"
#include "records/records.h"

// Whether machine-learning rows' blocks include what they hold through mapped files and shared
// memory (their memory parts), or every block is the row's own memory alone.
enum class StripBlocks { ownMemory, withMapped };

// Does nothing when the view is gone or the total is 0.1 GB or less; otherwise replaces the
// segments, sets the clamped pressure and asks for exactly one redraw.
void applyPressureStrip(const std::weak_ptr<MemoryPressureView>& pressureView,
                        const MemorySnapshot& sys, const std::vector<OrvexProcess>& top,
                        StripBlocks blocks = StripBlocks::ownMemory);

// What an ML row holds beyond its own memory, in MB: its resident mapped files and shared memory;
// 0 for other rows and rows whose parts are unknown.
double mappedMB(const OrvexProcess& process);
