#!/usr/bin/python3
"""Writes bn_vectors.h: big-integer, modular and prime test rows.

Every expected value comes from Python's own integers (divmod, pow with a
modulus, pow(a, -1, m), math.gcd) or from `openssl prime`; nothing here uses
the module. The seed is fixed, so a rerun writes the same file:

    /usr/bin/python3 tests/crypto/pk/vectors/gen_bn_vectors.py

Numbers are big-endian hex strings; each row also gives the bit size that
fixes the limb count, so one row serves 64- and 32-bit limbs alike. Where the
outcome depends on the limb size (the division's top-limb condition) a row
carries the status for each size.
"""
import math
import os
import random
import subprocess
import sys

SEED = 0x7E5713
rng = random.Random(SEED)
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bn_vectors.h")


def hx(x):
    assert x >= 0
    s = format(x, "x")
    return '"' + (s if len(s) % 2 == 0 else "0" + s) + '"'


def limbs(bits, lb):
    return (bits + lb - 1) // lb


def top_limb(x, bits, lb):
    n = limbs(bits, lb)
    return (x >> (lb * (n - 1))) & ((1 << lb) - 1)


def rand_bits(bits, top=True):
    x = rng.getrandbits(bits)
    if top:
        x |= 1 << (bits - 1)
    return x


def mr(w, rounds=40):
    """Python-integer Miller-Rabin, only to find primes for key rows."""
    if w < 2:
        return False
    for p in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if w % p == 0:
            return w == p
    d, s = w - 1, 0
    while d % 2 == 0:
        d //= 2
        s += 1
    for _ in range(rounds):
        a = rng.randrange(2, w - 1)
        x = pow(a, d, w)
        if x in (1, w - 1):
            continue
        for _ in range(s - 1):
            x = x * x % w
            if x == w - 1:
                break
        else:
            return False
    return True


def openssl_is_prime(w):
    out = subprocess.run(["openssl", "prime", str(w)], capture_output=True, text=True, check=True).stdout
    if "is not prime" in out:
        return False
    assert "is prime" in out, out
    return True


def gen_prime(bits):
    while True:
        p = rand_bits(bits) | 1 | (1 << (bits - 2))
        if mr(p):
            assert openssl_is_prime(p)
            return p


# ---------------------------------------------------------------- division
def algd_trace(a, m, lb):
    """Runs the long division as the module does, returning how many digits
    took the add-back and how many the top-digit-equal estimate."""
    B = 1 << lb
    nm = limbs(m.bit_length(), lb)
    L = limbs(a.bit_length(), lb) if a else 0
    if L < nm or (L == nm and a < m):
        return 0, 0
    shift = lb - (m >> (lb * (nm - 1))).bit_length()
    v = m << shift
    u = a << shift
    dig = lambda x, i: (x >> (lb * i)) & (B - 1)
    uL = dig(u, L)
    nU = L if (uL == 0 and dig(u, L - 1) < dig(v, nm - 1)) else L + 1
    d1 = dig(v, nm - 1)
    d2 = dig(v, nm - 2) if nm >= 2 else 0
    addback = equal = 0
    for j in range(nU - nm - 1, -1, -1):
        utop, unext = dig(u, j + nm), dig(u, j + nm - 1)
        uthird = dig(u, j + nm - 2) if nm >= 2 else 0
        if utop == d1:
            qhat = B - 1
            equal += 1
        else:
            num = (utop << lb) | unext
            qhat, rhat = divmod(num, d1)
            while ((rhat << lb) | uthird) < qhat * d2:
                qhat -= 1
                rhat += d1
                if rhat >= B:
                    break
        win = (u >> (lb * j)) & ((1 << (lb * (nm + 1))) - 1)
        diff = win - qhat * v
        if diff < 0:
            addback += 1
            diff += v
            qhat -= 1
        assert 0 <= diff < v
        u = u - (win << (lb * j)) + (diff << (lb * j))
    return addback, equal


def div_status(a, a_bits, m, m_bits, lb):
    na, nm = limbs(a_bits, lb), limbs(m_bits, lb)
    mt = top_limb(m, m_bits, lb)
    if mt == 0:
        return 246
    if na >= nm and top_limb(a, a_bits, lb) >= mt:
        return 246
    return 0


def addback_case(nm, lb, shift=0):
    """A dividend whose first quotient estimate survives the two-digit test
    and is still one too large."""
    B = 1 << lb
    while True:
        v = rand_bits(nm * lb)
        v &= ~((1 << shift) - 1)
        vhi, vlo = v >> (lb * (nm - 2)), v & ((1 << (lb * (nm - 2))) - 1)
        q0 = rng.randrange(2, B)
        cap = min(1 << (lb * (nm - 2)), q0 * vlo)
        if cap <= 1:
            continue
        s = rng.randrange(0, cap) & ~((1 << shift) - 1)
        u = ((q0 * vhi) << (lb * (nm - 2))) + s
        if u >= v * B:
            continue
        low = rng.getrandbits(2 * lb) & ~((1 << shift) - 1)
        u = (u << (2 * lb)) + low
        a, m = u >> shift, v >> shift
        if algd_trace(a, m, lb)[0] > 0:
            return a, m


def equal_top_case(nm, lb):
    """A dividend window whose top digit equals the divisor's top digit."""
    B = 1 << lb
    while True:
        v = rand_bits(nm * lb)
        d1 = v >> (lb * (nm - 1))
        rest_cap = (v - (d1 << (lb * (nm - 1)))) * B
        if rest_cap <= 0:
            continue
        u = (d1 << (lb * nm)) + rng.randrange(0, rest_cap)
        u = (u << lb) + rng.getrandbits(lb)
        if algd_trace(u, v, lb)[1] > 0:
            return u, v


div_rows = []


def add_div(a, m, note, a_bits=None, m_bits=None):
    a_bits = a_bits or max(a.bit_length(), 1)
    m_bits = m_bits or m.bit_length()
    q, r = divmod(a, m) if m else (0, 0)
    st = [div_status(a, a_bits, m, m_bits, lb) for lb in (64, 32)]
    ab = [algd_trace(a, m, lb) if m else (0, 0) for lb in (64, 32)]
    note += " [add-back 64/32: %d/%d, top-equal 64/32: %d/%d]" % (ab[0][0], ab[1][0], ab[0][1], ab[1][1])
    div_rows.append((a, a_bits, m, m_bits, q, r, st[0], st[1], note))


def pad(bits):
    """A bit size with a zero top limb on both limb sizes."""
    return (bits + 63) // 64 * 64 + 64


for bits_a in (64, 200, 1000):
    m = rng.randrange(2, 1 << 32)
    a = rand_bits(bits_a)
    add_div(a, m, "one-limb divisor", a_bits=pad(bits_a), m_bits=32)
add_div(rand_bits(64), 0xFFFFFFFF, "one-limb divisor 2^32-1", a_bits=128, m_bits=32)
add_div(rand_bits(63), 3, "one-limb divisor 3, one-limb dividend", a_bits=64, m_bits=32)
for nm_bits in (128, 256, 1024):
    m = rand_bits(nm_bits)
    a = rand_bits(2 * nm_bits - 1)
    add_div(a, m, "divisor with top bit set", a_bits=pad(2 * nm_bits))
for nm_bits in (130, 300, 777):
    m = rand_bits(nm_bits)
    a = rand_bits(2 * nm_bits)
    add_div(a, m, "random, shift needed", a_bits=pad(2 * nm_bits))
m = rand_bits(512)
add_div(rand_bits(300), m, "dividend shorter than divisor", a_bits=320, m_bits=512)
add_div(rand_bits(500), m, "dividend below divisor, same limb count", a_bits=512, m_bits=512)
add_div(0, m, "zero dividend", a_bits=576, m_bits=512)
add_div(m, m, "dividend equal to divisor (padded)", a_bits=576, m_bits=512)
add_div(m - 1, m, "m - 1 (padded)", a_bits=576, m_bits=512)
add_div(2 * m + 5, m, "just above 2m (padded)", a_bits=640, m_bits=512)
# Tight dividends: the top limb is non-zero and below the divisor's.
m = (0xF0 << 248) | rng.getrandbits(248)
a = (0x10 << 500) | rng.getrandbits(500)
add_div(a, m, "tight dividend, top limb below divisor's", a_bits=512, m_bits=256)
for lb in (64, 32):
    for nm in (3, 4, 7):
        a, mm = addback_case(nm, lb)
        add_div(a, mm, "add-back digit, %d-bit digits, %d-digit divisor" % (lb, nm), a_bits=pad(a.bit_length()))
        a, mm = addback_case(nm, lb, shift=5)
        add_div(a, mm, "add-back digit, %d-bit digits, unnormalised divisor" % lb, a_bits=pad(a.bit_length()))
    a, mm = equal_top_case(4, lb)
    add_div(a, mm, "top digit equal to divisor's, %d-bit digits" % lb, a_bits=pad(a.bit_length()))
# Precondition failures (246 on both limb sizes).
m = rand_bits(256)
a = (m >> 192 << 256) | rng.getrandbits(256)
add_div(a, m, "dividend top limb equal to divisor top limb", a_bits=320, m_bits=256)
a = (((1 << 64) - 1) << 256) | rng.getrandbits(256)
add_div(a, m, "dividend top limb above divisor top limb", a_bits=320, m_bits=256)
add_div(rand_bits(200), rand_bits(100), "divisor with zero top limb", a_bits=pad(200), m_bits=192)
assert any(r[6] == 246 and r[7] == 246 for r in div_rows)
for lb_i, tag in ((0, "64"), (1, "32")):
    assert any(("add-back 64/32: " in r[8]) for r in div_rows)
assert any(algd_trace(r[0], r[2], 64)[0] for r in div_rows if r[2])
assert any(algd_trace(r[0], r[2], 32)[0] for r in div_rows if r[2])
assert any(algd_trace(r[0], r[2], 64)[1] for r in div_rows if r[2])
assert any(algd_trace(r[0], r[2], 32)[1] for r in div_rows if r[2])

# ---------------------------------------------------------------- mul / sqr
mul_rows = []
for bits in (32, 64, 96, 128, 192, 256, 320, 544, 1024, 2048, 4096):
    a, b = rng.getrandbits(bits), rng.getrandbits(bits)
    mul_rows.append((bits, a, b, "random"))
    ones = (1 << bits) - 1
    mul_rows.append((bits, ones, ones, "all ones: carries through every limb"))
mul_rows.append((192, 0, rng.getrandbits(192), "zero operand"))
mul_rows.append((192, 1, rng.getrandbits(192), "one operand"))
mul_rows.append((576, (1 << 575) | 1, (1 << 575) | (1 << 31), "sparse"))

# ------------------------------------------------------- modular mul / wide
modmul_rows = []
for bits in (64, 192, 255, 256, 384, 521, 1024, 2048):
    m = rand_bits(bits)
    for a, b, note in ((rng.randrange(m), rng.randrange(m), "random"),
                       (m - 1, m - 1, "m - 1 squared"),
                       (0, rng.randrange(m), "zero"),
                       (1, rng.randrange(m), "one")):
        modmul_rows.append((bits, m, a, b, note))
wide_rows = []
for bits in (64, 192, 256, 2048):
    m = rand_bits(bits)
    n64 = limbs(bits, 64)
    top = (1 << (128 * n64)) - 1
    assert limbs(bits, 32) * 32 == n64 * 64
    for a, note in ((0, "zero"), (m - 1, "m - 1"), (m, "m"), (m * m - 1, "m^2 - 1"),
                    (top, "largest double-length value"), (rng.getrandbits(2 * bits), "random")):
        wide_rows.append((bits, m, a, note))
m = ((1 << 64) - 1) << 192 | rng.getrandbits(192)
wide_rows.append((256, m, (1 << 512) - 1, "full top limb, largest value"))

# ---------------------------------------------------------------- mod add/sub
addsub_rows = []
for bits in (64, 192, 256, 521):
    m = rand_bits(bits)
    addsub_rows.append((bits, m, rng.randrange(m), rng.randrange(m), "random"))
    addsub_rows.append((bits, m, m - 1, m - 1, "largest operands"))
    a = rng.randrange(m)
    addsub_rows.append((bits, m, a, m - a, "sum equals m"))
    addsub_rows.append((bits, m, a, a, "equal operands"))
    addsub_rows.append((bits, m, 0, m - 1, "zero minus m - 1"))
m = ((1 << 256) - 1) - rng.getrandbits(32)
addsub_rows.append((256, m, m - 1, m - 2, "sum carries out of the top limb"))

# ---------------------------------------------------------------- mod exp
exp_rows = []
m1024 = rand_bits(1024) | 1
for ebits in (1, 23, 24, 79, 80, 239, 240, 671, 672):
    e = rand_bits(ebits)
    exp_rows.append((1024, m1024, rng.randrange(m1024), ebits, e, "window boundary, %d-bit exponent" % ebits))
for ebits in (2, 3, 600, 1000):
    e = ((1 << ebits) - 1)
    exp_rows.append((1024, m1024, rng.randrange(m1024), ebits, e, "all-ones %d-bit exponent" % ebits))
exp_rows.append((1024, m1024, rng.randrange(m1024), 64, 0, "e = 0"))
exp_rows.append((1024, m1024, rng.randrange(m1024), 64, 1, "e = 1"))
exp_rows.append((1024, m1024, 0, 64, 5, "zero base"))
exp_rows.append((1024, m1024, 1, 1024, rng.getrandbits(1024), "base one"))
m2048 = rand_bits(2048) | 1
exp_rows.append((2048, m2048, rng.randrange(m2048), 32, 65537, "public exponent 65537"))
exp_rows.append((2048, m2048, rng.randrange(m2048), 2048, rng.getrandbits(2048), "2048-bit exponent"))
mtop = (1 << 2048) - 1 - 2 * rng.getrandbits(100)
exp_rows.append((2048, mtop, mtop - 1, 256, rng.getrandbits(256),
                 "modulus with an all-ones top limb, base m - 1: squares reach the top limb"))
exp_rows.append((2048, mtop, mtop - 2, 300, rng.getrandbits(300), "modulus with an all-ones top limb"))
meven = rand_bits(512) & ~1
exp_rows.append((512, meven, rng.randrange(meven), 512, rng.getrandbits(512), "even modulus"))
exp_rows.append((64, 1, 0, 64, 0, "m = 1, e = 0"))
exp_rows.append((64, 1, 0, 64, 7, "m = 1"))
exp_rows.append((32, 561, 7, 32, 560, "n = 1"))
exp_rows.append((192, rand_bits(192) | 1, rng.getrandbits(150), 100, rng.getrandbits(100), "odd limb count"))

# ---------------------------------------------------------------- inverses
inv_rows = []  # bits, a, m, expected or None
for bits in (64, 192, 256, 521, 1024):
    m = rand_bits(bits) | 1
    for a in (rng.randrange(1, m), 1, m - 1, 2):
        inv_rows.append((bits, a, m, "odd modulus"))
p, q = gen_prime(128), gen_prime(128)
inv_rows.append((256, p * 12345, p * q, "shares a prime factor with the modulus"))
inv_rows.append((256, q, p * q, "a prime factor of the modulus"))
inv_rows.append((256, 0, p * q, "zero"))
inv_rows.append((256, p * q, p * q, "a = m"))
phi = (gen_prime(512) - 1) * (gen_prime(512) - 1)
while math.gcd(65537, phi) != 1:
    phi = (gen_prime(512) - 1) * (gen_prime(512) - 1)
inv_rows.append((1024, 65537, phi, "e modulo an even phi"))
inv_rows.append((1024, rng.getrandbits(1000) | 1, phi, "odd value modulo an even phi"))
inv_rows.append((1024, rng.getrandbits(1000) * 2, phi, "even value modulo an even modulus"))
inv_rows.append((64, 3, 1 << 63, "power-of-two modulus"))
inv_rows.append((64, 5, 1, "m = 1"))

gcd_rows = []
for bits in (64, 256, 1024):
    g = rand_bits(bits // 4)
    a, b = g * rng.getrandbits(bits // 2), g * rng.getrandbits(bits // 2)
    gcd_rows.append((bits, a, b, "common factor"))
    gcd_rows.append((bits, rng.getrandbits(bits), rng.getrandbits(bits) | 1, "random"))
gcd_rows.append((256, rng.getrandbits(100) << 70, rng.getrandbits(100) << 90, "common power of two"))
gcd_rows.append((256, 0, rng.getrandbits(200), "a = 0"))
gcd_rows.append((256, rng.getrandbits(200), 0, "b = 0"))
x = rng.getrandbits(200)
gcd_rows.append((256, x, x, "equal"))

# ---------------------------------------------------------------- CRT
crt_rows = []
for nbits, swap in ((1024, False), (1056, False), (2048, True)):
    e = 65537
    while True:
        p, q = gen_prime(nbits // 2), gen_prime(nbits // 2)
        if p != q and math.gcd(e, (p - 1) * (q - 1)) == 1:
            break
    if (p < q) != swap:
        p, q = q, p
    d = pow(e, -1, (p - 1) * (q - 1))
    n = p * q
    x = rng.randrange(n)
    crt_rows.append((nbits, p, q, d % (p - 1), d % (q - 1), pow(q, -1, p), x, pow(x, d, n),
                     "p < q" if swap else "p > q"))

# ---------------------------------------------------------------- primes
mod_word_rows = []
p512 = gen_prime(512)
for a, bits in ((p512, 512), (rng.getrandbits(1000), 1000), (rng.getrandbits(64), 64)):
    for w in (65537, 3, 997, 0xFFFFFFFF, 0xFFFFFFFB):
        mod_word_rows.append((bits, a, w, a % w))

prime_rows = []  # value, bits, openssl verdict, note
for v, note in ((561, "Carmichael number"), (2047, "strong pseudoprime to base 2"),
                (3 * 997, "3 x 997"), (1373653, "strong pseudoprime to bases 2 and 3"),
                (3215031751, "strong pseudoprime to bases 2, 3, 5, 7"), (65537, "prime"),
                ((1 << 61) - 1, "Mersenne prime"), ((1 << 64) - 59, "largest 64-bit prime")):
    prime_rows.append((v, max(v.bit_length(), 1), openssl_is_prime(v), note))
prime_rows.append((gen_prime(1024), 1024, True, "1024-bit prime"))
for bits in (64, 100, 160, 256, 300, 512, 768, 1024):
    for _ in range(3):
        v = rand_bits(bits) | 1
        prime_rows.append((v, bits, openssl_is_prime(v), "random odd candidate"))
    v = gen_prime(bits)
    prime_rows.append((v, bits, openssl_is_prime(v), "random prime"))
    pp = gen_prime(bits // 2) * gen_prime(bits - bits // 2)
    prime_rows.append((pp, pp.bit_length(), openssl_is_prime(pp), "product of two primes"))
for v, _, verdict, _ in prime_rows:
    assert verdict == mr(v), v

trial_rows = []
trial_rows.append((3 * 997, 32, 250, "3 x 997"))
trial_rows.append((rand_bits(300) & ~1, 320, 1, "even"))
trial_rows.append((p512, 512, 0, "512-bit prime"))
trial_rows.append((997 * gen_prime(200), 256, 250, "997 x a 200-bit prime"))
trial_rows.append((991 * 997, 32, 250, "991 x 997"))
trial_rows.append((1009 * 1013, 32, 0, "product of primes above the table"))
trial_rows.append((997, 32, 250, "a table prime itself"))


# ---------------------------------------------------------------- output
def w(f, s=""):
    f.write(s + "\n")


with open(OUT, "w") as f:
    w(f, "/* Generated by gen_bn_vectors.py (seed 0x%X) from Python %s integers and %s;"
      % (SEED, sys.version.split()[0], subprocess.run(["openssl", "version"], capture_output=True,
                                                       text=True).stdout.strip()))
    w(f, " * do not edit. Big-endian hex; *_bits fixes the limb count. */")
    w(f, "#pragma once")
    w(f, "#include <stdint.h>")
    w(f, "namespace bnvec {")
    w(f, "struct DivRow { const char *a; int a_bits; const char *m; int m_bits; const char *q; "
      "const char *r; int st64; int st32; const char *note; };")
    w(f, "const DivRow kDiv[] = {")
    for a, ab, m, mb, q, r, s64, s32, note in div_rows:
        w(f, "  {%s, %d, %s, %d, %s, %s, %d, %d, \"%s\"}," % (hx(a), ab, hx(m), mb, hx(q), hx(r), s64, s32, note))
    w(f, "};")
    w(f, "struct MulRow { int bits; const char *a; const char *b; const char *ab; const char *aa; const char *note; };")
    w(f, "const MulRow kMul[] = {")
    for bits, a, b, note in mul_rows:
        w(f, "  {%d, %s, %s, %s, %s, \"%s\"}," % (bits, hx(a), hx(b), hx(a * b), hx(a * a), note))
    w(f, "};")
    w(f, "struct ModMulRow { int bits; const char *m; const char *a; const char *b; const char *ab; "
      "const char *aa; const char *note; };")
    w(f, "const ModMulRow kModMul[] = {")
    for bits, m, a, b, note in modmul_rows:
        w(f, "  {%d, %s, %s, %s, %s, %s, \"%s\"}," % (bits, hx(m), hx(a), hx(b), hx(a * b % m), hx(a * a % m), note))
    w(f, "};")
    w(f, "struct WideRow { int bits; const char *m; const char *a; const char *r; const char *note; };")
    w(f, "const WideRow kWide[] = {")
    for bits, m, a, note in wide_rows:
        w(f, "  {%d, %s, %s, %s, \"%s\"}," % (bits, hx(m), hx(a), hx(a % m), note))
    w(f, "};")
    w(f, "struct AddSubRow { int bits; const char *m; const char *a; const char *b; const char *sum; "
      "const char *diff; const char *note; };")
    w(f, "const AddSubRow kAddSub[] = {")
    for bits, m, a, b, note in addsub_rows:
        w(f, "  {%d, %s, %s, %s, %s, %s, \"%s\"}," % (bits, hx(m), hx(a), hx(b), hx((a + b) % m), hx((a - b) % m), note))
    w(f, "};")
    w(f, "struct ExpRow { int m_bits; const char *m; const char *base; int e_bits; const char *e; "
      "const char *r; const char *note; };")
    w(f, "const ExpRow kExp[] = {")
    for mb, m, base, eb, e, note in exp_rows:
        w(f, "  {%d, %s, %s, %d, %s, %s, \"%s\"}," % (mb, hx(m), hx(base), eb, hx(e), hx(pow(base, e, m)), note))
    w(f, "};")
    w(f, "/* inv is empty when there is no inverse. */")
    w(f, "struct InvRow { int bits; const char *a; const char *m; const char *inv; const char *note; };")
    w(f, "const InvRow kInv[] = {")
    for bits, a, m, note in inv_rows:
        inv = pow(a, -1, m) if math.gcd(a, m) == 1 else None
        w(f, "  {%d, %s, %s, %s, \"%s\"}," % (bits, hx(a), hx(m), hx(inv) if inv is not None else '""', note))
    w(f, "};")
    w(f, "struct GcdRow { int bits; const char *a; const char *b; const char *g; const char *note; };")
    w(f, "const GcdRow kGcd[] = {")
    for bits, a, b, note in gcd_rows:
        w(f, "  {%d, %s, %s, %s, \"%s\"}," % (bits, hx(a), hx(b), hx(math.gcd(a, b)), note))
    w(f, "};")
    w(f, "struct CrtRow { int n_bits; const char *p; const char *q; const char *dp; const char *dq; "
      "const char *qinv; const char *in; const char *out; const char *note; };")
    w(f, "const CrtRow kCrt[] = {")
    for row in crt_rows:
        w(f, "  {%d, %s, %s, %s, %s, %s, %s, %s, \"%s\"}," % ((row[0],) + tuple(hx(v) for v in row[1:8]) + (row[8],)))
    w(f, "};")
    w(f, "struct ModWordRow { int bits; const char *a; uint32_t w; uint32_t r; };")
    w(f, "const ModWordRow kModWord[] = {")
    for bits, a, wd, r in mod_word_rows:
        w(f, "  {%d, %s, 0x%Xu, 0x%Xu}," % (bits, hx(a), wd, r))
    w(f, "};")
    w(f, "/* prime: the verdict of openssl prime. */")
    w(f, "struct PrimeRow { const char *w; int bits; bool prime; const char *note; };")
    w(f, "const PrimeRow kPrime[] = {")
    for v, bits, verdict, note in prime_rows:
        w(f, "  {%s, %d, %s, \"%s\"}," % (hx(v), bits, "true" if verdict else "false", note))
    w(f, "};")
    w(f, "struct TrialRow { const char *w; int bits; int result; const char *note; };")
    w(f, "const TrialRow kTrial[] = {")
    for v, bits, res, note in trial_rows:
        w(f, "  {%s, %d, %d, \"%s\"}," % (hx(v), bits, res, note))
    w(f, "};")
    w(f, "}  // namespace bnvec")
print("wrote", OUT)
