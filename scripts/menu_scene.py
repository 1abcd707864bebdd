#!/usr/bin/env python3
"""Writes the machine tree of the README's menu picture: a 64 GB workstation on which one user
runs two model servers, a LoRA fine-tune, a coding agent, a compiler and a browser.
   menu_scene.py DIR UID"""
import os
import sys

GIB = 1 << 20  # in kB
MIB = 1 << 10

# pid, program name (as in status), command line, resident kB
PROCESSES = [
    (3101, "vllm", ["/opt/venv/bin/python3", "-m", "vllm.entrypoints.openai.api_server",
                    "--model", "Qwen/Qwen2.5-32B-Instruct-AWQ", "--port", "8000",
                    "--api-key", "sk-live-7f3a9c"], 19 * GIB + 300 * MIB),
    (3102, "llama-server", ["/usr/local/bin/llama-server", "-m",
                            "/srv/models/Mistral-7B-Instruct-v0.3.gguf", "-c", "8192",
                            "--port", "8080"], 6 * GIB + 400 * MIB),
    (3103, "python3", ["/home/ana/.venv/bin/python3", "train.py", "--model",
                       "meta-llama/Llama-3.1-8B", "--lora-rank", "16", "--epochs", "3"],
     11 * GIB + 700 * MIB),
    (3104, "claude", ["node", "/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js"],
     612 * MIB),
    (3105, "cc1plus", ["/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus", "-quiet", "-I", "src",
                       "src/render/scene_graph.cpp", "-O2", "-o", "/tmp/ccQ2x9.s"], 1300 * MIB),
    (3106, "firefox-esr", ["/usr/lib/firefox-esr/firefox-esr"], 2 * GIB + 600 * MIB),
    (3107, "python3", ["/home/ana/.venv/bin/python3", "-m", "ipykernel_launcher", "-f",
                       "/home/ana/.local/share/jupyter/runtime/kernel-4c1d.json"], 900 * MIB),
    (3108, "gnome-shell", ["/usr/bin/gnome-shell"], 410 * MIB),
]


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w" if isinstance(text, str) else "wb") as f:
        f.write(text)


def main():
    root, uid = sys.argv[1], sys.argv[2]
    total = 64 * GIB
    anon = sum(kb for *_, kb in PROCESSES) + 2 * GIB
    write(root + "/proc/meminfo", "".join("%-16s%8d kB\n" % (k + ":", v) for k, v in [
        ("MemTotal", total), ("MemFree", total - anon - 9 * GIB), ("MemAvailable", 21 * GIB),
        ("Buffers", 300 * MIB), ("Cached", 8 * GIB), ("Active(anon)", anon * 3 // 4),
        ("Inactive(anon)", anon - anon * 3 // 4), ("Unevictable", 64 * MIB),
        ("KernelStack", 40 * MIB), ("PageTables", 180 * MIB), ("SUnreclaim", 400 * MIB),
        ("Zswap", 0)]))
    write(root + "/sys/devices/system/memory/block_size_bytes", "40000000\n")
    for block in range(64):
        write(root + "/sys/devices/system/memory/memory%d/online" % block, "1\n")
    for pid, name, argv, kb in PROCESSES:
        base = "%s/proc/%d/" % (root, pid)
        write(base + "cmdline", ("\0".join(argv) + "\0").encode())
        write(base + "status", "Name:\t%s\nState:\tS (sleeping)\nPid:\t%d\nUid:\t%s\t%s\t%s\t%s\n"
              "VmRSS:\t%d kB\nRssAnon:\t%d kB\nVmSwap:\t0 kB\n" % (name, pid, uid, uid, uid, uid,
                                                                   kb, kb - 2048))
        write(base + "stat", "%d (%s) S 1 %d %d 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 %d 0 0 0 0 0 0 "
              "0 0 0 0 0 0 0\n" % (pid, name[:15], pid, pid, pid + 1000))


if __name__ == "__main__":
    main()
