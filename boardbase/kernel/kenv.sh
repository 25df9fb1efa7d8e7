# Sourced: where the board base module's kernel headers and VM kernel image are.
# The ABI comes from the dependency of linux-headers-amd64, never from the running kernel.
bb_kernel_abi() {
    local dep
    dep="$(dpkg-query -W -f='${Depends}' linux-headers-amd64 2>/dev/null)" || return 1
    dep="${dep%% *}"
    dep="${dep%%,*}"
    [[ "$dep" == linux-headers-* ]] || return 1
    echo "${dep#linux-headers-}"
}
# The same release's ARMv7 flavour, of the terminal's kind: bb_arm_abi 6.1.0-58-amd64 -> 6.1.0-58-armmp
bb_arm_abi() {
    echo "${1%-amd64}-armmp"
}
bb_kernel_cache() {
    echo "${BOARDBASE_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/boardbase-kernel}"
}
# The image to boot: /boot's when installed, else the cached one.
bb_kernel_image() {
    local abi
    abi="$(bb_kernel_abi)" || return 1
    if [[ -f "/boot/vmlinuz-$abi" ]]; then
        echo "/boot/vmlinuz-$abi"
    else
        echo "$(bb_kernel_cache)/vmlinuz-$abi"
    fi
}
