# The benchmark's shared functions (sourced by tools/bench.sh, after the
# variables it sets: top, python, results, state, vroot and the servers').

# taviro_for PORT USER PASSWORD MODE WORK ARGS... [OPTIONS...]: Taviro's
# command line for WORK on 127.0.0.1:PORT, into the array `taviro`; WORK is
# get|put|resume|mirror|mirror-up REMOTE LOCAL, or list|nlst DIRECTORY
# (mirror copies the folder REMOTE to LOCAL, mirror-up LOCAL to REMOTE); OPTIONS go before
# the command (e.g. --tls --cacert FILE). The one place that builds them.
taviro_for() {
    local port=$1 user=$2 password=$3 mode=$4 work=$5
    shift 5
    local url="ftp://$user:$password@127.0.0.1:$port"
    local options=()
    [ "$mode" = active ] && options=(--active)
    case $work in
        get) taviro=("$TAVIRO_BENCH_CLIENT" "${options[@]}" "${@:3}" get "$url/$1" -o "$2") ;;
        resume) taviro=("$TAVIRO_BENCH_CLIENT" "${options[@]}" "${@:3}" --resume get "$url/$1" -o "$2") ;;
        put) taviro=("$TAVIRO_BENCH_CLIENT" "${options[@]}" "${@:3}" put "$2" "$url/$1") ;;
        mirror) taviro=("$TAVIRO_BENCH_CLIENT" "${options[@]}" "${@:3}" mirror "$url/$1" "$2") ;;
        mirror-up) taviro=("$TAVIRO_BENCH_CLIENT" "${options[@]}" "${@:3}" mirror --reverse "$2" "$url/$1") ;;
        list) taviro=("$TAVIRO_BENCH_CLIENT" "${options[@]}" "${@:2}" ls "$url/$1/") ;;
        nlst) taviro=("$TAVIRO_BENCH_CLIENT" "${options[@]}" "${@:2}" nls "$url/$1/") ;;
    esac
}

# lftp_for PORT USER PASSWORD MODE COMMANDS: lftp's command line for COMMANDS
# on 127.0.0.1:PORT, into the array `lftp`.
lftp_for() {
    local pasv=on
    [ "$4" = active ] && pasv=off
    lftp=(lftp -c "set cmd:interactive off; set xfer:clobber on; set net:max-retries 1; set ftp:passive-mode $pasv;
                   open -u $2,$3 -p $1 127.0.0.1; $5")
}

# measure WORK CLIENT BYTES CMD...: one run, appended to the results.
measure() {
    local work=$1 client=$2 bytes=$3
    shift 3
    "$python" "$top/tools/bench/measure.py" run "$results" "$work" "$client" "$bytes" -- "$@" || true
}

# in_turn RUN ONE CLIENT...: one run of a row, `ONE CLIENT` for every client.
# Each row runs its clients in turn, run after run, so that a burst of load
# on the machine falls on all of them alike; every run starts with the next
# client, so that neither the first place in a run (after another row, or
# after the others' files were written) nor what the client before left
# behind falls on one client only.
in_turn() {
    local run=$1 one=$2
    shift 2
    local clients=("$@") i
    for ((i = 0; i < ${#clients[@]}; i++)); do
        "$one" "${clients[$(((run - 1 + i) % ${#clients[@]}))]}"
    done
}

# rounds COUNT ONE CLIENT...: COUNT runs of a row; `run` holds the number
# of the run for the functions it calls.
rounds() {
    local count=$1 run
    shift
    for ((run = 1; run <= count; run++)); do in_turn "$run" "$@"; done
}

# warm_up ONE CLIENT...: one untimed round of the row before its measured
# runs, its results kept apart (RESULTS.warm-up). In some whole runs, the
# first runs of the rows that write a large file were the slowest for every
# client, whichever went first: they measured the machine's warming as much
# as the clients.
warm_up() {
    local kept=$results run=0
    results=$results.warm-up
    in_turn 1 "$@"
    results=$kept
}

# warm_server_pages BYTES: before each upload run, untimed, the server's
# tmpfs gets BYTES written and freed again. Most likely the virtual machines
# here back memory that was never touched, or was handed back, only at its
# first touch: in the first run of the upload row, before any file had been
# freed, every client took 2.2-3.5 s a GiB against 0.4-1.6 s in the later
# runs; with this step, 0.5-2.0 s (two whole runs).
warm_server_pages() {
    head -c "$1" /dev/zero > "$vroot/.warm"
    rm -f "$vroot/.warm"
}
