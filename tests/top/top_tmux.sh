#!/usr/bin/env bash
# Drives orvex-top in tmux as a person does, on a tmux server of its own, and reads the screen
# back with capture-pane.
#   top_tmux.sh fixture ORVEX_TOP FIXTURE_ROOT   the screen, keys, resize, colours, exits
#   top_tmux.sh signals ORVEX_TOP HOLDER         Force Quit on real processes in a pid namespace
# Every wait is bounded (ORVEX_TOP_WAIT_S, default 10 s); prints one line per check and exits 0
# only when all held. The tmux server and everything it started are gone at the end.
set -uo pipefail

mode=${1:?usage: top_tmux.sh fixture|signals ORVEX_TOP ROOT|HOLDER}
top=${2:?usage: top_tmux.sh fixture|signals ORVEX_TOP ROOT|HOLDER}
arg=${3:?usage: top_tmux.sh fixture|signals ORVEX_TOP ROOT|HOLDER}

command -v tmux >/dev/null || { echo "top_tmux: tmux is missing (scripts/setup.sh installs it)" >&2; exit 1; }

if [ "$mode" = signals ] && [ -z "${ORVEX_TOP_INSIDE:-}" ]; then
    command -v unshare >/dev/null || { echo "top_tmux: unshare is missing" >&2; exit 1; }
    [ "$(id -u)" -eq 0 ] || { echo "top_tmux: the pid namespace needs root (unshare --pid)" >&2; exit 1; }
    # A pid namespace of our own: /proc shows only what runs here, and a pid can be steered
    # onto a newcomer. When the script ends, everything in it ends.
    ORVEX_TOP_INSIDE=1 exec timeout --kill-after=10 "${ORVEX_TOP_LIMIT_S:-300}" \
        unshare --pid --fork --mount-proc bash "$0" "$@"
fi

wait_s=${ORVEX_TOP_WAIT_S:-10}
work=$(mktemp -d /tmp/orvex-top-test.XXXXXX)
# $$ is 1 inside the pid namespace: the scratch folder's name tells runs apart.
socket="orvex-top-test-${work##*.}"
T() { tmux -L "$socket" -f /dev/null "$@"; }
pids=()
failures=0
cleanup() {
    T kill-server 2>/dev/null
    for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

say() { echo "$*"; }
fail() {
    say "FAIL: $*"
    failures=$((failures + 1))
}
check() {  # DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then say "ok: $what"; else fail "$what"; fi
}
within() {  # SECONDS COMMAND...: polls every 0.1 s until it holds or the bound passes
    local deadline=$((SECONDS + $1))
    shift
    while ! "$@"; do
        [ "$SECONDS" -ge "$deadline" ] && return 1
        sleep 0.1
    done
}

# ---- the session ----------------------------------------------------------------------------

# SESSION WIDTH HEIGHT COMMAND: a detached session of a fixed size running the command.
start() {
    local name=$1 w=$2 h=$3
    shift 3
    T new-session -d -s "$name" -x "$w" -y "$h" "$@"
    T set-option -t "$name" remain-on-exit on >/dev/null
}
screen() { T capture-pane -p -t "$1"; }
screen_e() { T capture-pane -p -e -t "$1"; }
shows() { screen "$1" | grep -qF -- "$2"; }
# The table's rows: the lines that begin with the colour dot.
rows() { screen "$1" | grep '^● ' | sed 's/^● //; s/  .*//'; }
keys() {
    local name=$1
    shift
    T send-keys -t "$name" "$@"
    sleep 0.2
}
# The rows are exactly these lines (polled: a key's redraw may take a moment on a busy machine).
rows_are() { [ "$(rows "$1")" = "$2" ]; }
row_count() { [ "$(rows "$1" | grep -c .)" -eq "$2" ]; }
pane_pid() { T display-message -p -t "$1" '#{pane_pid}'; }
alive() { [ -d "/proc/$1" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null; }
gone() { ! alive "$1"; }

# ---- on a fixture tree ----------------------------------------------------------------------

fixture_checks() {
    local root=$arg s=fix
    start "$s" 80 24 "$top" --root "$root"
    check "the screen comes up" within "$wait_s" shows "$s" "System  "
    local first
    first=$(screen "$s" | head -1)
    check "the first line is the strip, 80 cells of blocks" \
        bash -c '[ "$(printf %s "$1" | grep -o . | grep -c "[█░]")" -eq 80 ]' _ "$first"
    check "the system line" shows "$s" "System  37.5 / 64 GB used"
    check "the summaries" shows "$s" "Model servers  4  ·  30.7 GB"
    for name in "vLLM: Llama 3.1 8B Instruct" "Ollama" "firefox" "Python: some_mcp_server"; do
        check "row $name" bash -c 'grep -qxF -- "$1" <<<"$2"' _ "$name" "$(rows "$s")"
    done
    check "control characters shown as escapes" shows "$s" 'llama.cpp: we"ird\x\nname'

    # The selection moves: details name the selected row.
    keys "$s" Down
    keys "$s" d
    check "Down then d: details of the second row" within "$wait_s" shows "$s" " LoRA fine-tune: Qwen2.5 7B"
    keys "$s" Escape
    keys "$s" Home
    keys "$s" d
    check "details show the masked command line" within "$wait_s" shows "$s" "--api-key •••"
    check "the secret is not on screen" bash -c '! grep -q sk-live <<<"$1"' _ "$(screen "$s")"
    keys "$s" Escape

    keys "$s" 2
    check "filter 2: the training job alone" within "$wait_s" rows_are "$s" "LoRA fine-tune: Qwen2.5 7B 🔒"
    keys "$s" 3
    check "filter 3: the model servers" within "$wait_s" row_count "$s" 4
    keys "$s" 0
    keys "$s" / o l l Enter
    check "search /oll: the two Ollama rows" within "$wait_s" rows_are "$s" "$(printf 'Ollama\nOllama')"
    keys "$s" Escape
    check "Escape clears the search" within "$wait_s" row_count "$s" 7
    keys "$s" Tab
    check "Tab shows the auto-start agents" within "$wait_s" shows "$s" " Auto-start"
    keys "$s" Tab
    keys "$s" '?'
    check "? shows the keys" within "$wait_s" shows "$s" "Force Quit (asks first)"
    keys "$s" Escape
    keys "$s" K
    check "under --root Force Quit still asks" within "$wait_s" shows "$s" "Force Quit?"
    keys "$s" y
    check "and sends nothing" within "$wait_s" shows "$s" "Nothing is sent under --root"

    # A closed terminal leaves no process.
    local pid
    pid=$(pane_pid "$s")
    T kill-session -t "$s"
    check "kill-session: orvex-top is gone" within "$wait_s" gone "$pid"

    # Resize from 200×50 to 80×24: still the top, the rows and the keys line, nothing wider.
    s=wide
    start "$s" 200 50 "$top" --root "$root"
    within "$wait_s" shows "$s" "System  " || fail "the wide screen did not come up"
    check "200 columns: the owner and role columns" shows "$s" "OWNER"
    T resize-window -t "$s" -x 80 -y 24
    check "resized to 80×24" within "$wait_s" \
        bash -c '[ "$(tmux -L "$1" display-message -p -t "$2" "#{pane_width}x#{pane_height}")" = 80x24 ]' _ "$socket" "$s"
    check "after the resize the screen is laid out again" within "$wait_s" \
        bash -c 'tmux -L "$1" capture-pane -p -t "$2" | tail -1 | grep -q "Enter actions"' _ "$socket" "$s"
    check "after the resize: the system line" shows "$s" "System  37.5"
    check "after the resize: the rows" within "$wait_s" row_count "$s" 7
    check "no line is wider than 80" bash -c '[ "$(LC_ALL=C.UTF-8 wc -L <<<"$1")" -le 80 ]' _ "$(screen "$s")"
    keys "$s" Down d
    check "keys still work after the resize" within "$wait_s" shows "$s" " LoRA fine-tune: Qwen2.5 7B"
    T kill-session -t "$s"

    # Colours: there with the terminal's 256 colours, none with NO_COLOR or --no-color.
    local colour='\e\[([0-9]*;)*(3[0-8]|4[0-8]|9[0-7]|10[0-7])(;[0-9]*)*m'
    start colour 80 24 env TERM=tmux-256color "$top" --root "$root"
    within "$wait_s" shows colour "System  " || fail "the colour screen did not come up"
    check "colours on a 256-colour terminal" bash -c 'grep -qP "$1" <<<"$2"' _ "$colour" "$(screen_e colour)"
    T kill-session -t colour
    # Direct colour where the terminfo entry has it: the strip's first block in its exact colour
    # (the fixture's largest row, as orvex-menu --json gives it); eight colours on a plain xterm.
    local depth
    for depth in "xterm-direct|\\e\\[38;2;242;102;140m" "xterm|\\e\\[3[0-7]m"; do
        local term=${depth%%|*} want=${depth#*|}
        start depth 80 24 env TERM="$term" "$top" --root "$root"
        within "$wait_s" shows depth "System  " || fail "the $term screen did not come up"
        check "colours as $term has them" bash -c 'head -1 <<<"$2" | grep -qP "^$1"' _ "$want" "$(screen_e depth)"
        T kill-session -t depth
    done
    for how in "env NO_COLOR=1 TERM=tmux-256color $top" "env TERM=tmux-256color $top --no-color"; do
        # shellcheck disable=SC2086
        start plain 80 24 $how --root "$root"
        within "$wait_s" shows plain "System  " || fail "the plain screen did not come up"
        check "no colour escapes: $how" bash -c '! grep -qP "$1" <<<"$2"' _ "$colour" "$(screen_e plain)"
        check "the strip in letters: $how" bash -c 'head -1 <<<"$1" | grep -q "^AAAA"' _ "$(screen plain)"
        T kill-session -t plain
    done

    # The terminal is given back on q, on SIGTERM and on SIGHUP: the shell after it reads
    # lines again and echoes.
    local after='echo "status $?"; stty -a | tr " " "\n" | grep -xE -- "-?(icanon|echo)" | tr "\n" " "; echo; sleep 60'
    for how in q TERM HUP; do
        local b="back-$how"
        start "$b" 80 24 sh -c "\"$top\" --root \"$root\"; $after"
        within "$wait_s" shows "$b" "System  " || fail "$how: the screen did not come up"
        if [ "$how" = q ]; then
            keys "$b" q
        else
            kill -"$how" "$(pgrep -P "$(pane_pid "$b")" -x orvex-top)"
        fi
        check "$how: orvex-top ended" within "$wait_s" shows "$b" "status "
        check "$how: the terminal reads lines and echoes again" shows "$b" "icanon echo"
        check "$how: the screen it drew is gone" bash -c '! grep -q "System  37.5" <<<"$1"' _ "$(screen "$b")"
        T kill-session -t "$b"
    done

    # A terminal it cannot use: one line and status 1, nothing drawn.
    start badterm 80 24 sh -c "TERM=nonexistent \"$top\" --root \"$root\"; echo \"status \$?\"; sleep 60"
    check "an unknown terminal: status 1" within "$wait_s" shows badterm "status 1"
    check "an unknown terminal: one line says so" \
        bash -c '[ "$(grep -c . <<<"$1")" -eq 2 ] && grep -q "^orvex-top: cannot use the terminal TERM=nonexistent$" <<<"$1"' _ "$(screen badterm)"
    T kill-session -t badterm

    # Options.
    "$top" --bogus >/dev/null 2>"$work/err"
    check "an unknown option: status 2 and the usage" bash -c '[ $1 -eq 2 ] && grep -q "^usage: orvex-top" "$2"' _ $? "$work/err"
    "$top" --root /nonexistent >/dev/null 2>"$work/err"
    check "a missing root: status 1, one line" bash -c '[ $1 -eq 1 ] && [ "$(wc -l <"$2")" -eq 1 ]' _ $? "$work/err"
    check "--version" bash -c '"$1" --version | grep -q "^orvex-top "' _ "$top"
}

# ---- real processes in a pid namespace ------------------------------------------------------

signal_checks() {
    local holder=$arg
    mkdir -p "$work/bin"
    # The holders show up under the name of their executable.
    cp "$holder" "$work/bin/python3"
    local log=$work/holders.log
    : >"$log"
    start_holder() {  # ARG... ; sets $started
        "$work/bin/python3" 80 "$log" "$@" &
        started=$!
        pids+=("$started")
        within "$wait_s" grep -q "^ready $started$" "$log" || fail "holder $started not ready"
    }

    start_holder train.py --model gemma-7b
    local victim=$started
    start_holder job_b.py --model falcon-7b
    local second=$started
    local s=live
    start "$s" 100 30 "$top" -d 1
    check "the holders are listed" within "$wait_s" shows "$s" "Training: train.py"

    keys "$s" / t r a i n Enter
    keys "$s" K
    check "Force Quit asks" within "$wait_s" shows "$s" "Force Quit?"
    check "the question names the pid" shows "$s" "PID $victim"
    keys "$s" Enter
    sleep 0.5
    check "Enter is No: the holder lives" alive "$victim"
    keys "$s" K
    within "$wait_s" shows "$s" "Force Quit?" || fail "no second question"
    keys "$s" y
    check "confirmed: the holder is gone" within "$wait_s" gone "$victim"
    check "the outcome in the status line" within "$wait_s" shows "$s" "Force-quit PID $victim"
    keys "$s" Escape

    # A newcomer takes the pid while the question is up: the answer reaches nobody.
    keys "$s" / j o b _ b Enter
    keys "$s" K
    within "$wait_s" shows "$s" "PID $second" || fail "no question for the second holder"
    kill -KILL "$second"
    wait "$second" 2>/dev/null
    # The next fork takes the pid after ns_last_pid; nothing else forks in between.
    echo $((second - 1)) >/proc/sys/kernel/ns_last_pid
    start_holder serve.py --model newcomer-7b
    local newcomer=$started
    [ "$newcomer" -eq "$second" ] || fail "the newcomer got pid $newcomer, not $second"
    keys "$s" y
    check "the status says the row's process is gone" within "$wait_s" shows "$s" "PID $second already gone"
    check "the newcomer at the reused pid is untouched" \
        bash -c 'sleep 1; [ -d /proc/$1 ] && ! grep -q "^term $1$" "$2"' _ "$newcomer" "$log"

    local pid
    pid=$(pane_pid "$s")
    T kill-session -t "$s"
    check "kill-session: orvex-top is gone" within "$wait_s" gone "$pid"
}

case "$mode" in
    fixture) fixture_checks ;;
    signals) signal_checks ;;
    *)
        echo "top_tmux: unknown mode $mode" >&2
        exit 2
        ;;
esac
[ "$failures" -eq 0 ] && say "all checks held" || say "$failures check(s) failed"
[ "$failures" -eq 0 ]
