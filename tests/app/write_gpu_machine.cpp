// Writes the machine tree with four GPUs that the tests use into DIR, for a look at the menu
// it gives (orvex-menu --root DIR, orvex-render-menu OUT.png --root DIR). With a stand-in
// library, a copy of it that answers for the NVIDIA card goes into LIBDIR, outside the tree:
// LD_LIBRARY_PATH=LIBDIR orvex-menu --root DIR.
// Usage: orvex_write_gpu_machine DIR [STAND-IN-LIBRARY LIBDIR]   DIR, LIBDIR must not exist yet.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/gpu_machine.h"
#include "support/scratch_dir.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: orvex_write_gpu_machine DIR [STAND-IN-LIBRARY LIBDIR]\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::error_code error;
    if (std::filesystem::exists(out, error)) {
        std::fprintf(stderr, "orvex_write_gpu_machine: %s exists already\n", argv[1]);
        return 1;
    }
    if (argc == 4) {
        const std::filesystem::path libraryDir = argv[3];
        if (std::filesystem::exists(libraryDir, error)) {
            std::fprintf(stderr, "orvex_write_gpu_machine: %s exists already\n", argv[3]);
            return 1;
        }
        std::filesystem::create_directories(libraryDir, error);
        if (!error) std::filesystem::copy_file(argv[2], libraryDir / "libnvidia-ml.so.1", error);
        if (error) {
            std::fprintf(stderr, "orvex_write_gpu_machine: %s: %s\n", argv[3],
                         error.message().c_str());
            return 1;
        }
        std::ofstream(libraryDir / "libnvidia-ml.so.1.table")
            << testing_support::GpuMachine::nvidiaTable();
    }
    testing_support::ScratchDir scratch("orvex-gpu-machine");
    testing_support::GpuMachine(scratch).write();
    std::filesystem::copy(
        scratch.path(), out,
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
        error);
    if (error) {
        std::fprintf(stderr, "orvex_write_gpu_machine: %s: %s\n", argv[1], error.message().c_str());
        return 1;
    }
    return 0;
}
