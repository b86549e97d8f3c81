# aesio: the FIPS-197 and SP 800-38A vectors through the module, CBC chaining
# across calls, CTR's keystream restarting at each call while the counter
# carries over, rekey, the mode property and every error.
import aesio

print(aesio.MODE_ECB, aesio.MODE_CBC, aesio.MODE_CTR, aesio.block_size, aesio.key_size)

K128 = bytes.fromhex("2b7e151628aed2a6abf7158809cf4f3c")
K192 = bytes.fromhex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b")
K256 = bytes.fromhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4")
IV = bytes(range(16))
CTR0 = bytes.fromhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff")
PLAIN = bytes.fromhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710")


def enc(aes, data):
    out = bytearray(len(data))
    aes.encrypt_into(data, out)
    return bytes(out)


def dec(aes, data):
    out = bytearray(len(data))
    aes.decrypt_into(data, out)
    return bytes(out)


def attempt(f, *args):
    try:
        f(*args)
        print("ok")
    except Exception as e:
        print(type(e).__name__, e)


# FIPS-197 appendix C, and B.
for key in [bytes(range(16)), bytes(range(24)), bytes(range(32))]:
    a = aesio.AES(key)
    c = enc(a, bytes.fromhex("00112233445566778899aabbccddeeff"))
    print(len(key), c.hex(), dec(a, c).hex())
print(enc(aesio.AES(K128), bytes.fromhex("3243f6a8885a308d313198a2e0370734")).hex())

for key in [K128, K192, K256]:
    a = aesio.AES(key, aesio.MODE_ECB)
    print("ecb", "".join(enc(a, PLAIN[i:i + 16]).hex() for i in range(0, 64, 16)))
    a = aesio.AES(key, aesio.MODE_CBC, IV)
    whole = enc(a, PLAIN)
    print("cbc", whole.hex())
    # Two calls continue one chain.
    a = aesio.AES(key, aesio.MODE_CBC, IV)
    print(enc(a, PLAIN[:16]) + enc(a, PLAIN[16:]) == whole)
    a = aesio.AES(key, aesio.MODE_CBC, IV)
    print(dec(a, whole[:32]) + dec(a, whole[32:]) == PLAIN)
    a = aesio.AES(key, aesio.MODE_CTR, CTR0)
    whole = enc(a, PLAIN)
    print("ctr", whole.hex())
    a = aesio.AES(key, aesio.MODE_CTR, CTR0)
    print(dec(a, whole) == PLAIN)

# CTR: 16 then 4 bytes equals 20 in one call; 10 then 10 does not.
one = enc(aesio.AES(K128, aesio.MODE_CTR, CTR0), PLAIN[:20])
a = aesio.AES(K128, aesio.MODE_CTR, CTR0)
print(enc(a, PLAIN[:16]) + enc(a, PLAIN[16:20]) == one)
a = aesio.AES(K128, aesio.MODE_CTR, CTR0)
split = enc(a, PLAIN[:10]) + enc(a, PLAIN[10:20])
print(split == one, split.hex())

# In place: the source may be the destination.
buf = bytearray(PLAIN[:16])
a = aesio.AES(K128)
a.encrypt_into(buf, buf)
print(bytes(buf).hex())

# rekey: a new key, and the IV only when given.
a = aesio.AES(bytes(16), aesio.MODE_CBC, IV)
a.rekey(K128)
print(enc(a, PLAIN[:16]).hex())
a.rekey(K128, IV)
print(enc(a, PLAIN[:16]).hex())

# The mode property.
a = aesio.AES(K128, aesio.MODE_ECB, IV)
print(a.mode)
a.mode = aesio.MODE_CBC
print(a.mode, enc(a, PLAIN[:16]).hex())
attempt(setattr, a, "mode", 3)
print(a.mode)

# Errors.
attempt(aesio.AES, bytes(15))
attempt(aesio.AES, bytes(33))
attempt(aesio.AES, bytes(16), 3)
attempt(aesio.AES, bytes(16), aesio.MODE_CBC, bytes(15))
attempt(aesio.AES, bytes(16), aesio.MODE_CBC)
attempt(aesio.AES, bytes(16), aesio.MODE_CTR)
attempt(lambda: setattr(aesio.AES(bytes(16)), "mode", aesio.MODE_CTR))
a = aesio.AES(K128)
attempt(a.encrypt_into, bytes(16), bytearray(15))
attempt(a.encrypt_into, bytes(32), bytearray(32))
attempt(a.decrypt_into, bytes(8), bytearray(8))
a = aesio.AES(K128, aesio.MODE_CBC, IV)
attempt(a.encrypt_into, bytes(20), bytearray(20))
attempt(a.decrypt_into, bytes(0), bytearray(0))
a = aesio.AES(K128, aesio.MODE_CTR, IV)
attempt(a.encrypt_into, bytes(5), bytearray(5))
attempt(a.rekey, bytes(7))
