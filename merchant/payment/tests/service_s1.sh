# Sourced by the shell tests of merchantapp that pay the plain service "S1".
# service_s1: the data-set lines that make the "configured" set's second service (the first of the
# group "Charity") the plain service S1: id 1234, type 0 (the amount asked), a text parameter A
# ("Enter A", 1 to 10 characters) and a choice B ("Pick B": 1 "One", 3 "Three").
service_s1() {
    echo "put F9V2.DAT 96 le32 1234"
    echo "put F9V2.DAT 100 text S1"
    echo "put F9V2.DAT 128 hex 00000000000000000000000000"
    echo "put F9V2.DAT 141 u8 0"
    echo "put F9V2.DAT 148 text 02"
    # Its parameters (F10.DAT records 2 and 3) and the choice's items (F11.DAT records 3 and 4).
    python3 -c 'import struct
def rec(size, fields):
    r = bytearray(size); r[0:7] = b"SVER_1\0"
    for off, data in fields: r[off:off + len(data)] = data
    return bytes(r)
def param(number, name, prompt, kind):
    return rec(132, [(20, bytes([number])), (21, name.encode()), (41, prompt.encode()), (61, bytes([kind])),
                     (63, b"10"), (65, b"01"), (88, struct.pack("<I", 1234))])
def item(code, text, value):
    return rec(48, [(20, bytes([code])), (21, bytes([2])), (22, text.encode()), (47, bytes([value]))])
print("put F10.DAT 132 hex " + (param(1, "A", "Enter A", 1) + param(2, "B", "Pick B", 2)).hex())
print("put F11.DAT 96 hex " + (item(3, "One", 1) + item(4, "Three", 3)).hex())'
}
