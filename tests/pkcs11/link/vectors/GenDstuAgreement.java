// Bouncy Castle side of gen_key_vectors.py: DSTU 4145 key agreement on the
// curves m = 233 and 257 by BC's ECDHBasicAgreement (plain) and
// ECDHCBasicAgreement (cofactor), the peer compressed by BC's
// DSTU4145PointEncoder. One record per line:
//   code d peer z z_cofactor
// d big-endian (as CKA_VALUE takes it), the rest little-endian of the field
// length (as the device's public data are).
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
import org.bouncycastle.math.ec.ECPoint;
import org.bouncycastle.util.encoders.Hex;

public class GenDstuAgreement {
  static byte[] le(BigInteger v, int len) {
    byte[] r = new byte[len];
    for (int i = 0; i < len; i++) r[i] = v.shiftRight(8 * i).byteValue();
    return r;
  }

  static byte[] be(BigInteger v, int len) {
    byte[] l = le(v, len);
    byte[] r = new byte[len];
    for (int i = 0; i < len; i++) r[i] = l[len - 1 - i];
    return r;
  }

  static BigInteger below(BigInteger n, SecureRandom rnd) {
    BigInteger k;
    do { k = new BigInteger(n.bitLength() - 1, rnd); } while (k.signum() == 0);
    return k;
  }

  public static void main(String[] args) throws Exception {
    SecureRandom rnd = SecureRandom.getInstance("SHA1PRNG");
    rnd.setSeed(4145L);
    int[][] curves = {{32, 5}, {33, 6}};
    for (int[] c : curves) {
      ECDomainParameters d = DSTU4145NamedCurves.getByOID(
          new ASN1ObjectIdentifier("1.2.804.2.1.1.1.1.3.1.1.2." + c[1]));
      int nf = (d.getCurve().getFieldSize() + 7) / 8;
      int nb = (d.getN().bitLength() + 7) / 8;
      for (int t = 0; t < 2; t++) {
        BigInteger da = below(d.getN(), rnd), db = below(d.getN(), rnd);
        ECPoint qb = d.getG().multiply(db).negate().normalize();
        ECPrivateKeyParameters priv = new ECPrivateKeyParameters(da, d);
        ECPublicKeyParameters pub = new ECPublicKeyParameters(qb, d);
        ECDHBasicAgreement plain = new ECDHBasicAgreement();
        plain.init(priv);
        ECDHCBasicAgreement cof = new ECDHCBasicAgreement();
        cof.init(priv);
        byte[] enc = DSTU4145PointEncoder.encodePoint(qb);
        byte[] peer = new byte[nf];
        for (int i = 0; i < nf; i++) peer[i] = enc[enc.length - 1 - i];
        System.out.println(c[0] + " " + Hex.toHexString(be(da, nb)) + " " + Hex.toHexString(peer) + " "
            + Hex.toHexString(le(plain.calculateAgreement(pub), nf)) + " "
            + Hex.toHexString(le(cof.calculateAgreement(pub), nf)));
      }
    }
  }
}
