// Bouncy Castle side of gen_ec_vectors.py for the DSTU 4145 rows of the
// curve table: multiples of the base point, DSTU 4145 signatures made by
// BC's DSTU4145Signer, signatures for a given nonce computed with BC's
// curve arithmetic and checked by DSTU4145Signer, ECDH shared secrets by
// BC's ECDHBasicAgreement and ECDHCBasicAgreement (cofactor), and the
// standard's worked example. One record per line, fields as key=value (hex numbers,
// byte strings as hex in the order the module takes them).
import java.math.BigInteger;
import java.security.SecureRandom;

import org.bouncycastle.asn1.ASN1ObjectIdentifier;
import org.bouncycastle.asn1.ua.DSTU4145NamedCurves;
import org.bouncycastle.asn1.ua.DSTU4145PointEncoder;
import org.bouncycastle.crypto.agreement.ECDHBasicAgreement;
import org.bouncycastle.crypto.agreement.ECDHCBasicAgreement;
import org.bouncycastle.crypto.params.ECDomainParameters;
import org.bouncycastle.crypto.params.ECPrivateKeyParameters;
import org.bouncycastle.crypto.params.ECPublicKeyParameters;
import org.bouncycastle.crypto.params.ParametersWithRandom;
import org.bouncycastle.crypto.signers.DSTU4145Signer;
import org.bouncycastle.math.ec.ECFieldElement;
import org.bouncycastle.math.ec.ECPoint;
import org.bouncycastle.util.encoders.Hex;

public class Dstu4145Vectors {
  static final int[] ROWS = {0, 2, 3, 4, 5, 6};
  static final int[] ARCS = {0, 5, 6, 7, 8, 9};
  static SecureRandom rnd;

  static ECDomainParameters domain(int i) {
    ECDomainParameters d = DSTU4145NamedCurves.getByOID(
        new ASN1ObjectIdentifier("1.2.804.2.1.1.1.1.3.1.1.2." + ARCS[i]));
    if (i == 0) {
      ECPoint g = d.getCurve().createPoint(
          new BigInteger("72d867f93a93ac27df9ff01affe74885c8c540420", 16),
          new BigInteger("0224a9c3947852b97c5599d5f4ab81122adc3fd9b", 16));
      d = new ECDomainParameters(d.getCurve(), g, d.getN(), d.getH());
    }
    return d;
  }

  static String hex(BigInteger v) { return v.toString(16); }

  static byte[] reverse(byte[] b) {
    byte[] r = new byte[b.length];
    for (int i = 0; i < b.length; i++) r[i] = b[b.length - 1 - i];
    return r;
  }

  /* Little-endian bytes of v, exactly len bytes. */
  static byte[] le(BigInteger v, int len) {
    byte[] r = new byte[len];
    for (int i = 0; i < len; i++) r[i] = v.shiftRight(8 * i).byteValue();
    return r;
  }

  static BigInteger randBelow(BigInteger n) {
    BigInteger k;
    do { k = new BigInteger(n.bitLength(), rnd); } while (k.signum() == 0 || k.compareTo(n) >= 0);
    return k;
  }

  /* The module's public key bytes: BC's compressed encoding, little-endian. */
  static String pub(ECPoint q, int nf) {
    byte[] enc = DSTU4145PointEncoder.encodePoint(q);
    byte[] padded = new byte[nf];
    System.arraycopy(enc, 0, padded, nf - enc.length, enc.length);
    return Hex.toHexString(reverse(padded));
  }

  static BigInteger truncate(BigInteger x, int bits) {
    return x.bitLength() > bits ? x.mod(BigInteger.ONE.shiftLeft(bits)) : x;
  }

  static String sig(BigInteger r, BigInteger s, int nb) {
    return Hex.toHexString(le(r, nb)) + Hex.toHexString(le(s, nb));
  }

  public static void main(String[] args) throws Exception {
    rnd = SecureRandom.getInstance("SHA1PRNG");
    rnd.setSeed(0x4145L);
    for (int i = 0; i < ROWS.length; i++) {
      ECDomainParameters d = domain(i);
      BigInteger n = d.getN();
      int m = d.getCurve().getFieldSize();
      int nf = (m + 7) / 8, nb = (n.bitLength() + 7) / 8;
      BigInteger[] ks = {BigInteger.ONE, BigInteger.TWO, BigInteger.valueOf(3), n.subtract(BigInteger.ONE),
                         n.subtract(BigInteger.TWO), randBelow(n), randBelow(n), randBelow(n)};
      for (BigInteger k : ks) {
        ECPoint p = d.getG().multiply(k).normalize();
        System.out.println("mul row=" + ROWS[i] + " k=" + hex(k) + " x=" + hex(p.getAffineXCoord().toBigInteger())
            + " y=" + hex(p.getAffineYCoord().toBigInteger()));
      }
      // Signatures by DSTU4145Signer with its own nonces.
      int[] hashLens = {32, 32, 48, 64, nf + 1, 1};
      for (int t = 0; t < hashLens.length; t++) {
        BigInteger priv = randBelow(n);
        ECPoint q = d.getG().multiply(priv).negate().normalize();
        byte[] hash = new byte[hashLens[t]];
        rnd.nextBytes(hash);
        DSTU4145Signer signer = new DSTU4145Signer();
        signer.init(true, new ParametersWithRandom(new ECPrivateKeyParameters(priv, d), rnd));
        BigInteger[] rs = signer.generateSignature(hash);
        signer.init(false, new ECPublicKeyParameters(q, d));
        if (!signer.verifySignature(hash, rs[0], rs[1])) throw new RuntimeException("BC verify");
        System.out.println("sig row=" + ROWS[i] + " d=" + hex(priv) + " pub=" + pub(q, nf) + " hash="
            + Hex.toHexString(hash) + " sig=" + sig(rs[0], rs[1], nb));
      }
      // Given nonces: r = h x(eG) truncated to n_bits - 1 bits, s = r d + e.
      for (int t = 0; t < 3; t++) {
        BigInteger priv = randBelow(n), e = randBelow(n);
        ECPoint q = d.getG().multiply(priv).negate().normalize();
        byte[] hash = new byte[t == 2 ? 20 : 32];
        rnd.nextBytes(hash);
        ECFieldElement h = d.getCurve().fromBigInteger(truncate(new BigInteger(1, reverse(hash)), m));
        if (h.isZero()) h = d.getCurve().fromBigInteger(BigInteger.ONE);
        ECFieldElement fe = d.getG().multiply(e).normalize().getAffineXCoord();
        BigInteger r = truncate(h.multiply(fe).toBigInteger(), n.bitLength() - 1);
        BigInteger s = r.multiply(priv).add(e).mod(n);
        DSTU4145Signer signer = new DSTU4145Signer();
        signer.init(false, new ECPublicKeyParameters(q, d));
        if (!signer.verifySignature(hash, r, s)) throw new RuntimeException("BC verify (nonce)");
        System.out.println("nonce row=" + ROWS[i] + " d=" + hex(priv) + " e=" + hex(e) + " pub=" + pub(q, nf)
            + " hash=" + Hex.toHexString(hash) + " sig=" + sig(r, s, nb));
      }
    }
    // ECDH on the DSTU curves, plain and with the cofactor.
    for (int i = 0; i < ROWS.length; i++) {
      ECDomainParameters d = domain(i);
      for (int t = 0; t < 2; t++) {
        BigInteger da = randBelow(d.getN()), db = randBelow(d.getN());
        ECPoint qb = d.getG().multiply(db).normalize();
        ECPrivateKeyParameters priv = new ECPrivateKeyParameters(da, d);
        ECPublicKeyParameters pub = new ECPublicKeyParameters(qb, d);
        ECDHBasicAgreement plain = new ECDHBasicAgreement();
        plain.init(priv);
        ECDHCBasicAgreement cof = new ECDHCBasicAgreement();
        cof.init(priv);
        String peer = " px=" + hex(qb.getAffineXCoord().toBigInteger()) + " py=" + hex(qb.getAffineYCoord().toBigInteger());
        System.out.println("dh row=" + ROWS[i] + " cof=0 d=" + hex(da) + peer + " z=" + hex(plain.calculateAgreement(pub)));
        System.out.println("dh row=" + ROWS[i] + " cof=1 d=" + hex(da) + peer + " z=" + hex(cof.calculateAgreement(pub)));
      }
    }
    // The worked example of DSTU 4145-2002 (m = 163): its hash H is a
    // number; the module takes its little-endian bytes.
    ECDomainParameters d = domain(0);
    BigInteger priv = new BigInteger("183f60fdf7951ff47d67193f8d073790c1c9b5a3e", 16);
    BigInteger e = new BigInteger("1025e40bd97db012b7a1d79de8e12932d247f61c6", 16);
    BigInteger H = new BigInteger("09c9c44277910c9aaee486883a2eb95b7180166ddf73532eeb76edaef52247ff", 16);
    BigInteger r = new BigInteger("274ea2c0caa014a0d80a424f59ade7a93068d08a7", 16);
    BigInteger s = new BigInteger("2100d86957331832b8e8c230f5bd6a332b3615aca", 16);
    ECPoint q = d.getCurve().createPoint(new BigInteger("57de7fde023ff929cb6ac785ce4b79cf64abdc2da", 16),
        new BigInteger("3e85444324bcf06ad85abf6ad7b5f34770532b9aa", 16));
    if (!d.getG().multiply(priv).negate().normalize().equals(q)) throw new RuntimeException("example Q");
    byte[] hash = le(H, 32);
    DSTU4145Signer signer = new DSTU4145Signer();
    signer.init(false, new ECPublicKeyParameters(q, d));
    if (!signer.verifySignature(hash, r, s)) throw new RuntimeException("example signature");
    System.out.println("example row=0 d=" + hex(priv) + " e=" + hex(e) + " pub=" + pub(q, 21) + " hash="
        + Hex.toHexString(hash) + " sig=" + sig(r, s, 21));
  }
}
