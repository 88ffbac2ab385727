# Sourced by scripts/run.sh and the bench scripts: starts a loopback game server on the first
# free port of a range, saying which ports were taken, and waits until it serves.

# Whether something on this machine holds the UDP port (bound in any state) or listens on
# the TCP port, on any address.
udp_taken() { [ -n "$(ss -Hanu "sport = :$1" 2>/dev/null)" ]; }
tcp_taken() { [ -n "$(ss -Hltn "sport = :$1" 2>/dev/null)" ]; }

# The ports the bench scripts take, outside the kernel's range for outgoing connections
# (32768 up) and below the game's own 32882-32891.
BENCH_PORT_FIRST=31000
BENCH_PORT_LAST=31099

# free_port FIRST LAST: prints the first port of the range free for both UDP and TCP.
free_port() {
    local port
    for ((port = $1; port <= $2; port++)); do
        if ! udp_taken "$port" && ! tcp_taken "$port"; then
            echo "$port"
            return 0
        fi
    done
    echo "No free port from $1 to $2" >&2
    return 1
}

# server_start FIRST LAST HTTP LOG SERVER [ARGS...]: runs SERVER ARGS --port P, with
# --http P-1 when HTTP is 1, for the first P from FIRST to LAST (in steps of 2 with HTTP, so
# that the pairs do not overlap) whose ports are free, its output going to LOG (and to the
# terminal when SERVER_ECHO is 1). Returns once it serves, with server_pid and server_port
# set; fails with a message when no port was free or the server ended for another reason.
server_start() {
    local first=$1 last=$2 http=$3 log=$4
    shift 4
    local step=1 port args i
    [ "$http" = 1 ] && step=2
    for ((port = first; port <= last; port += step)); do
        local next="port $((port + step))"
        [ "$http" = 1 ] && next="the ports $((port + step)) (game) and $((port + step - 1)) (HTTP)"
        if udp_taken "$port"; then
            echo "Port $port (UDP, game) is taken; trying $next" >&2
            continue
        fi
        args=(--port "$port")
        if [ "$http" = 1 ]; then
            if tcp_taken $((port - 1)); then
                echo "Port $((port - 1)) (TCP, HTTP) is taken; trying $next" >&2
                continue
            fi
            args+=(--http $((port - 1)))
        fi
        : >"$log"
        if [ "${SERVER_ECHO:-0}" = 1 ]; then
            "$@" "${args[@]}" > >(tee -a "$log") 2>&1 &
        else
            "$@" "${args[@]}" >>"$log" 2>&1 &
        fi
        server_pid=$!
        server_port=$port
        # Up once it says so; a port taken in the meantime sends it to the next one.
        for ((i = 0; i < 200; i++)); do
            if grep -q "Serving" "$log"; then
                return 0
            fi
            if ! kill -0 "$server_pid" 2>/dev/null; then
                break
            fi
            sleep 0.05
        done
        if kill -0 "$server_pid" 2>/dev/null; then
            kill "$server_pid" 2>/dev/null || true
            echo "The local server did not start serving within 10 s; its output:" >&2
            cat "$log" >&2
            return 1
        fi
        wait "$server_pid" 2>/dev/null || true
        if grep -q "Could not listen\|Could not serve HTTP" "$log"; then
            echo "A port was taken while the server started; trying $next" >&2
            continue
        fi
        echo "The local server exited at start; its output:" >&2
        cat "$log" >&2
        return 1
    done
    echo "No free port for the local server from $first to $last" >&2
    return 1
}
