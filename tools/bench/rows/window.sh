# The window's download button (active mode, as the window sets it) against
# the component alone in the same mode; windowbench fails its run when the
# window left a 10 ms timer (which switches tabs) waiting more than 50 ms.
# Both programs time connect, login, download and QUIT themselves; the row
# "window program" beside it gives the whole processes, Qt's start included.
row_window() {
    local work="window download ${size_mib} MiB"
    rounds "$runs" window_one window component
}

window_one() {
    case $1 in
        window) measure "$work" window "$size" "$windowbench" "$vport" "$vuser" "$vpass" big.bin /dev/null ;;
        component) measure "$work" component "$size" "$ftpbench" 127.0.0.1 "$vport" "$vuser" "$vpass" get big.bin /dev/null active ;;
    esac
}
