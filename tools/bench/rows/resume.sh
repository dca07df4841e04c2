# The resumed download of the second half of SIZE_MIB MiB from vsftpd.
# Before each run, untimed: the first half again, and the second half's
# worth of tmpfs written and freed once, as before an upload, here on the
# client's side. The resumed file is checked after every client's first run.
row_resume() {
    local work="resume second half of ${size_mib} MiB" rest=$((size - size / 2))
    {
        printf 'cp %q %q\n' "$state/half.bin" "$state/resume.bin"
        printf 'head -c %d /dev/zero > %q && rm -f %q\n' "$rest" "$state/.warm" "$state/.warm"
    } > "$state/before-resume.sh"
    export BENCH_BEFORE_EACH="$state/before-resume.sh"
    lftp_for "$vport" "$vuser" "$vpass" passive "get -c big.bin -o $state/resume.bin"
    taviro_for "$vport" "$vuser" "$vpass" passive resume big.bin "$state/resume.bin"
    warm_up resume_one taviro curl lftp ftplib
    rounds "$noisy_runs" resume_one taviro curl lftp ftplib
    unset BENCH_BEFORE_EACH
}

resume_one() {
    case $1 in
        taviro) measure "$work" taviro "$rest" "${taviro[@]}" ;;
        curl) measure "$work" curl "$rest" curl -sS -C - -o "$state/resume.bin" "$url/big.bin" ;;
        lftp) measure "$work" lftp "$rest" "${lftp[@]}" ;;
        ftplib) measure "$work" ftplib "$rest" "${pyftp[@]}" 127.0.0.1 "$vport" "$vuser" "$vpass" resume big.bin "$state/resume.bin" passive ;;
    esac
    [ "$run" != 1 ] || cmp -s "$state/resume.bin" "$vroot/big.bin" || echo "resume by $1: file differs"
}
