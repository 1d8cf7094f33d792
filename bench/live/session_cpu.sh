#!/usr/bin/env bash
# Measures the Remote window with a live SSH session on a virtual X server:
#   1. the window process's CPU while the connected session sits idle;
#   2. how long a large burst of terminal output takes from Enter until the window has drained
#      and painted it, next to the same command through OpenSSH's client into /dev/null.
# Everything runs on loopback in a temporary folder and is stopped when the script ends.
# Usage: bench/live/session_cpu.sh BUILD_DIR        (see bench/live/README.md)
set -euo pipefail

# ---- Settings ----------------------------------------------------------------------------------

readonly kIdleSeconds=10          # length of the idle measurement
readonly kStreamLines=2000000     # lines of `seq` streamed through the terminal
readonly kSampleSeconds=0.2       # length of one CPU sampling window
readonly kIdlePercent=5           # a sampling window below this share of one core counts as idle
readonly kIdleWindowsNeeded=2     # consecutive idle windows that mean "drained and painted"
readonly kStartTimeout=30         # seconds allowed for Xvfb, sshd, the window and the login
readonly kSettleTimeout=20        # seconds allowed for the window to go quiet before a measurement
readonly kStreamTimeout=900       # seconds allowed for the stream to drain through the window
readonly kPollSeconds=0.05        # pause between two looks at something we wait for
readonly kSshdAttempts=5          # tries at a free port (another process may take it first)

usage() {
    echo "usage: $0 BUILD_DIR   (a build with the targets remote and remote-inspect)" >&2
    exit 2
}

[[ $# -eq 1 ]] || usage
build_dir=$(cd "$1" && pwd) || usage
remote_bin="$build_dir/apps/remote/remote"
inspect_bin="$build_dir/apps/remote/diagnostics/remote-inspect"

die() {
    echo "session_cpu: $*" >&2
    exit 1
}

note() {
    echo "session_cpu: $*" >&2
}

for program in "$remote_bin" "$inspect_bin"; do
    [[ -x $program ]] || die "$program is missing; build the targets remote and remote-inspect first"
done
for program in Xvfb xdotool ssh ssh-keygen python3 ps; do
    command -v "$program" >/dev/null || die "$program is not installed (scripts/packages.txt lists the packages)"
done
sshd_bin=$(command -v sshd || true)
[[ -n $sshd_bin ]] || sshd_bin=/usr/sbin/sshd
[[ -x $sshd_bin ]] || die "OpenSSH sshd is not installed"
# sshd refuses to start without its privilege-separation folder, which only root can create.
[[ -d /run/sshd ]] || mkdir -m 0755 /run/sshd 2>/dev/null || die "sshd needs /run/sshd; create it as root"
[[ -r /proc/self/schedstat ]] || die "the kernel offers no /proc/PID/schedstat (needed for exact CPU time)"

clock_ticks=$(getconf CLK_TCK)
work=$(mktemp -d "${TMPDIR:-/tmp}/remote-live.XXXXXX")
chmod 0700 "$work"

# ---- Stopping everything at the end -------------------------------------------------------------

started_pids=()

# Whether `pid` still runs: an ended child stays visible as a zombie until it is reaped.
running() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*") "}
    [[ ${stat:0:1} != Z ]]
}

# Ends `pid` and everything it started, children first, by process id only.
stop_tree() {
    local pid=$1 child
    for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do
        stop_tree "$child"
    done
    kill -TERM "$pid" 2>/dev/null || return 0
    local tries=0
    while running "$pid" && ((tries++ < 40)); do
        sleep "$kPollSeconds"
    done
    kill -KILL "$pid" 2>/dev/null || true
}

cleanup() {
    local i
    # Newest first: the window before sshd, sshd before the X server.
    for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do
        stop_tree "${started_pids[i]}"
        wait "${started_pids[i]}" 2>/dev/null || true
    done
    if [[ ${SESSION_CPU_KEEP:-} == 1 ]]; then
        note "kept $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- Waiting and measuring -------------------------------------------------------------------

# wait_until SECONDS WHAT COMMAND...: polls COMMAND until it succeeds, or fails the run.
wait_until() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        ((SECONDS < deadline)) || die "gave up after ${seconds}s waiting for $what"
        sleep "$kPollSeconds"
    done
}

now_us() {
    local t=$EPOCHREALTIME
    echo "${t/./}"
}

# utime + stime of the whole process in clock ticks, from /proc/PID/stat (fields 14 and 15;
# the command name in field 2 may hold spaces, so the fields are counted after its ')').
stat_ticks() {
    local line
    line=$(<"/proc/$1/stat")
    line=${line##*") "}
    local fields
    read -ra fields <<<"$line"
    echo $((fields[11] + fields[12]))
}

# Nanoseconds on a CPU of all live threads of the process (first field of each schedstat).
run_ns() {
    local total=0 file value rest
    for file in /proc/"$1"/task/*/schedstat; do
        read -r value rest 2>/dev/null <"$file" || continue
        total=$((total + value))
    done
    echo "$total"
}

# percent PART_NS WHOLE_US: PART as a share of one core over WHOLE, one decimal.
percent() {
    echo "$1 $2" | awk '{ printf "%.1f", ($2 > 0 ? $1 / ($2 * 10.0) : 0) }'
}

# Waits until the window has used less than kIdlePercent of a core in kIdleWindowsNeeded
# consecutive sampling windows; returns 1 when that did not happen within SECONDS.
settle() {
    local seconds=$1 quiet=0 before after t_before t_after
    local deadline=$((SECONDS + seconds))
    before=$(run_ns "$remote_pid")
    t_before=$(now_us)
    while ((quiet < kIdleWindowsNeeded)); do
        ((SECONDS < deadline)) || return 1
        sleep "$kSampleSeconds"
        after=$(run_ns "$remote_pid")
        t_after=$(now_us)
        if awk -v p="$(percent $((after - before)) $((t_after - t_before)))" -v limit="$kIdlePercent" \
            'BEGIN { exit !(p < limit) }'; then
            quiet=$((quiet + 1))
        else
            quiet=0
        fi
        before=$after
        t_before=$t_after
    done
}

# ---- The X server --------------------------------------------------------------------------------

start_xvfb() {
    # Xvfb picks a free display itself and writes its number once it accepts clients.
    Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" \
        >"$work/xvfb.log" 2>&1 &
    started_pids+=($!)
    local xvfb_pid=$!
    display_ready() {
        kill -0 "$xvfb_pid" 2>/dev/null || die "Xvfb ended: $(tail -3 "$work/xvfb.log")"
        [[ $(wc -l <"$work/display") -ge 1 ]]
    }
    wait_until "$kStartTimeout" "Xvfb to announce its display" display_ready
    export DISPLAY=":$(head -1 "$work/display")"
}

# ---- The SSH server ------------------------------------------------------------------------------

make_keys() {
    ssh-keygen -q -t ed25519 -N '' -C remote-live-host -f "$work/host_ed25519"
    ssh-keygen -q -t ed25519 -N '' -C remote-live-client -f "$work/client_ed25519"
    cp "$work/client_ed25519.pub" "$work/authorized_keys"
    chmod 0600 "$work/authorized_keys"
}

# A port the kernel hands out for loopback at this moment. sshd cannot be told to take any free
# port, so the port is closed again before sshd binds it; start_sshd retries if it was taken.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

write_sshd_config() {
    cat >"$work/sshd_config" <<EOF
ListenAddress 127.0.0.1:$1
HostKey $work/host_ed25519
PidFile none
AuthorizedKeysFile $work/authorized_keys
StrictModes no
UsePAM no
PermitRootLogin yes
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PrintMotd no
PrintLastLog no
UseDNS no
X11Forwarding no
AllowTcpForwarding no
LogLevel VERBOSE
EOF
}

start_sshd() {
    local attempt pid
    for ((attempt = 1; attempt <= kSshdAttempts; attempt++)); do
        sshd_port=$(free_port)
        write_sshd_config "$sshd_port"
        : >"$work/sshd.log"
        "$sshd_bin" -D -f "$work/sshd_config" -E "$work/sshd.log" &
        pid=$!
        local deadline=$((SECONDS + kStartTimeout))
        while kill -0 "$pid" 2>/dev/null && ! grep -q "Server listening on 127.0.0.1 port $sshd_port" "$work/sshd.log"; do
            ((SECONDS < deadline)) || break
            sleep "$kPollSeconds"
        done
        if kill -0 "$pid" 2>/dev/null && grep -q "Server listening" "$work/sshd.log"; then
            started_pids+=("$pid")
            sshd_pid=$pid
            return 0
        fi
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        note "sshd did not start on port $sshd_port: $(tail -2 "$work/sshd.log")"
    done
    die "sshd did not start after $kSshdAttempts attempts"
}

# ---- The window ----------------------------------------------------------------------------------

prepare_window_files() {
    mkdir -p "$work/xdg/data" "$work/xdg/state" "$work/xdg/config" "$work/xdg/cache" "$work/xdg/run"
    chmod 0700 "$work/xdg/run"
    profile_id=$(</proc/sys/kernel/random/uuid)
    user_name=$(id -un)
    window_env=(
        env REMOTE_LIVE_SESSIONS=1
        REMOTE_SSH_KEY="$work/client_ed25519"
        REMOTE_SSH_KNOWN_HOSTS="$work/known-hosts.json"
        PEMU_REMOTE_DOCUMENT="$work/document.sqlite"
        XDG_DATA_HOME="$work/xdg/data" XDG_STATE_HOME="$work/xdg/state"
        XDG_CONFIG_HOME="$work/xdg/config" XDG_CACHE_HOME="$work/xdg/cache"
        XDG_RUNTIME_DIR="$work/xdg/run" USER="$user_name"
    )
    local upsert
    upsert=$(printf '{"UpsertConnection":{"id":"%s","name":"Live bench","host":"127.0.0.1","port":%d,"user":"%s","kind":"Ssh","auth":"PublicKey","group":""}}' \
        "$profile_id" "$sshd_port" "$user_name")
    "${window_env[@]}" "$inspect_bin" doc apply "$upsert" >/dev/null || die "remote-inspect could not save the profile"
    # The host key is pinned beforehand, exactly as "Trust key" in the window would pin it.
    local fingerprint
    fingerprint=$(ssh-keygen -l -E sha256 -f "$work/host_ed25519.pub" | awk '{ print $2 }')
    "${window_env[@]}" "$inspect_bin" trust add 127.0.0.1 "$sshd_port" ssh-ed25519 "$fingerprint" >/dev/null ||
        die "remote-inspect could not pin the host key"
}

# The first window the process shows. No pipe into head here: xdotool killed by SIGPIPE would
# fail the whole script under pipefail.
window_id() {
    local found
    found=$(xdotool search --onlyvisible --pid "$remote_pid" 2>/dev/null) || true
    echo "${found%%$'\n'*}"
}

start_window() {
    "${window_env[@]}" "$remote_bin" >"$work/remote.log" 2>&1 &
    remote_pid=$!
    started_pids+=("$remote_pid")
    window_shown() {
        if ! kill -0 "$remote_pid" 2>/dev/null; then
            running "${started_pids[0]}" || note "Xvfb is gone too: something else ended it"
            die "the window ended: $(tail -3 "$work/remote.log")"
        fi
        [[ -n $(window_id) ]]
    }
    wait_until "$kStartTimeout" "the window to be shown" window_shown
    window=$(window_id)
    # No window manager runs on the X server: the window gets the keyboard explicitly, and the
    # pointer is parked outside it so that no hover or tooltip keeps it painting.
    xdotool mousemove 1399 899
    xdotool windowfocus "$window"
    focused() { [[ $(xdotool getwindowfocus 2>/dev/null) == "$window" ]]; }
    wait_until "$kStartTimeout" "the window to take the keyboard" focused
}

# The list starts with its first (only) connection selected: Enter asks "Connect to …?" and a
# second Enter confirms. Typed text then goes to the remote shell; the login is ready once a
# typed command has visibly run there.
connect_and_log_in() {
    xdotool key --clearmodifiers Return
    xdotool key --clearmodifiers Return
    shell_started() { grep -q "Starting session: shell" "$work/sshd.log"; }
    wait_until "$kStartTimeout" "the SSH shell (sshd log: $work/sshd.log)" shell_started
    local deadline=$((SECONDS + kStartTimeout)) attempt=0
    until [[ -e $work/ready ]]; do
        ((SECONDS < deadline)) || die "typed text never reached the remote shell"
        # Retyped every few seconds: keys typed while the session was still opening may be gone.
        if ((attempt % 60 == 0)); then
            xdotool type --delay 2 "touch $work/ready"
            xdotool key --clearmodifiers Return
        fi
        attempt=$((attempt + 1))
        sleep "$kPollSeconds"
    done
}

# ---- Figure 1: idle CPU -------------------------------------------------------------------------

measure_idle() {
    settle "$kSettleTimeout" || note "the window did not go quiet within ${kSettleTimeout}s; measuring anyway"
    local ticks_before ns_before t_before ticks_after ns_after t_after
    ticks_before=$(stat_ticks "$remote_pid")
    ns_before=$(run_ns "$remote_pid")
    t_before=$(now_us)
    # A fixed span is the measurement itself here, not a wait for something to happen.
    sleep "$kIdleSeconds"
    ticks_after=$(stat_ticks "$remote_pid")
    ns_after=$(run_ns "$remote_pid")
    t_after=$(now_us)
    local elapsed_us=$((t_after - t_before))
    local ticks=$((ticks_after - ticks_before))
    idle_stat_percent=$(percent $((ticks * 1000000000 / clock_ticks)) "$elapsed_us")
    idle_sched_percent=$(percent $((ns_after - ns_before)) "$elapsed_us")
    idle_elapsed=$(awk -v us="$elapsed_us" 'BEGIN { printf "%.2f", us / 1e6 }')
    idle_ticks=$ticks
}

# ---- Figure 2: streaming through the terminal ------------------------------------------------------

# Enter is pressed on `seq 1 N; echo; touch DONE`. The window has drained and painted everything
# at the first of kIdleWindowsNeeded consecutive idle sampling windows that follows a busy
# window, once DONE exists (the shell has written all output to its terminal by then, so an
# idle window before that is the network or sshd, not the end).
measure_stream() {
    rm -f "$work/done"
    xdotool type --delay 2 "seq 1 $kStreamLines; echo; touch $work/done"
    settle "$kSettleTimeout" || note "the window did not go quiet after typing; measuring anyway"
    local t_start before t_before after t_after busy=0 quiet=0 quiet_since=0 p peak_percent=0 busy_ns=0
    local deadline=$((SECONDS + kStreamTimeout))
    before=$(run_ns "$remote_pid")
    t_start=$(now_us)
    xdotool key --clearmodifiers Return
    t_before=$t_start
    local ns_start=$before
    while true; do
        ((SECONDS < deadline)) || die "the stream did not drain within ${kStreamTimeout}s"
        kill -0 "$remote_pid" 2>/dev/null || die "the window ended during the stream: $(tail -3 "$work/remote.log")"
        sleep "$kSampleSeconds"
        after=$(run_ns "$remote_pid")
        t_after=$(now_us)
        p=$(percent $((after - before)) $((t_after - t_before)))
        if awk -v p="$p" -v limit="$kIdlePercent" 'BEGIN { exit !(p < limit) }'; then
            if [[ $busy == 1 && -e $work/done ]]; then
                if ((quiet == 0)); then
                    quiet_since=$t_before
                    busy_ns=$((before - ns_start))
                fi
                quiet=$((quiet + 1))
                if ((quiet >= kIdleWindowsNeeded)); then
                    break
                fi
            fi
        else
            busy=1
            quiet=0
            peak_percent=$(awk -v a="$p" -v b="$peak_percent" 'BEGIN { print (a > b ? a : b) }')
        fi
        before=$after
        t_before=$t_after
    done
    stream_seconds=$(awk -v us=$((quiet_since - t_start)) 'BEGIN { printf "%.2f", us / 1e6 }')
    stream_cpu_seconds=$(awk -v ns="$busy_ns" 'BEGIN { printf "%.2f", ns / 1e9 }')
    stream_peak_percent=$peak_percent
}

ssh_client() {
    ssh -tt -F /dev/null -i "$work/client_ed25519" -o IdentitiesOnly=yes -o BatchMode=yes \
        -o UserKnownHostsFile="$work/known_hosts" -o StrictHostKeyChecking=yes -o LogLevel=ERROR \
        -p "$sshd_port" "$user_name@127.0.0.1" "$@"
}

# The same command through OpenSSH's client into /dev/null, and a login that runs nothing, so
# that the connection set-up can be told apart from the streaming.
measure_openssh() {
    echo "[127.0.0.1]:$sshd_port $(cut -d' ' -f1,2 "$work/host_ed25519.pub")" >"$work/known_hosts"
    local t0 t1 t2 t3
    t0=$(now_us)
    ssh_client true >/dev/null
    t1=$(now_us)
    t2=$(now_us)
    ssh_client "seq 1 $kStreamLines; echo" >/dev/null
    t3=$(now_us)
    openssh_login_seconds=$(awk -v us=$((t1 - t0)) 'BEGIN { printf "%.2f", us / 1e6 }')
    openssh_stream_seconds=$(awk -v us=$((t3 - t2)) 'BEGIN { printf "%.2f", us / 1e6 }')
}

# ---- The run -----------------------------------------------------------------------------------

start_xvfb
make_keys
start_sshd
prepare_window_files
start_window
connect_and_log_in
measure_idle
measure_stream
# For checking the proxy by eye: the window as painted once the stream counted as drained
# (its last lines should read 1999999, 2000000 and a prompt).
if [[ -n ${SESSION_CPU_SCREENSHOT:-} ]]; then
    ffmpeg -loglevel error -y -f x11grab -i "$DISPLAY" -frames:v 1 "$SESSION_CPU_SCREENSHOT" ||
        note "could not save the screenshot (ffmpeg with x11grab is needed)"
fi
measure_openssh

cat <<EOF
Remote window with a live SSH session (Xvfb $DISPLAY, sshd on 127.0.0.1:$sshd_port, window pid $remote_pid)
load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)   cores: $(nproc)

1. idle connected session, ${idle_elapsed} s:
     /proc/PID/stat utime+stime: $idle_ticks ticks of 1/$clock_ticks s = $idle_stat_percent% of one core (goal < 2%)
     /proc/PID/task/*/schedstat:  $idle_sched_percent% of one core

2. \`seq 1 $kStreamLines; echo\` (every thread of the window, from pressing Enter):
     window drained and painted after $stream_seconds s  (proxy: first of $kIdleWindowsNeeded windows of ${kSampleSeconds} s below ${kIdlePercent}% CPU
       after the shell finished; the end lies up to ${kSampleSeconds} s before this, see README)
     window CPU until then: $stream_cpu_seconds s, busiest ${kSampleSeconds} s window $stream_peak_percent% of one core
   OpenSSH ssh -tt, same server, same command, output to /dev/null: $openssh_stream_seconds s
     (of which a login running \`true\` alone takes $openssh_login_seconds s)
EOF
