// DSTU 4145 encodings for gen_key_encodings.py: the explicit ECBinary form of
// each recommended curve (m = 233, 257, 307, 367, 431), built byte by byte
// from Bouncy Castle's curve numbers (B and the compressed base point
// little-endian, no version field), the default dke, and an m = 257
// SubjectPublicKeyInfo with the 83-byte parameters. Bouncy Castle's own
// encoder writes big-endian and leaves out the default dke, so it cannot
// give these bytes; instead every output is parsed back with Bouncy Castle
// and compared with the curve and point it came from.
//
//   java -cp /usr/share/java/bcprov.jar tools/GenDstuEncodings.java
//
// Output lines: "dke <hex>", "ecbinary <m> <hex>", "params <m> <hex>" (the
// 83-byte SEQUENCE { curve OID, dke }), "spki257 <hex> <stored point hex>".
import java.io.ByteArrayOutputStream;
import java.math.BigInteger;
import java.security.Security;
import java.util.Arrays;

import org.bouncycastle.asn1.ASN1ObjectIdentifier;
import org.bouncycastle.asn1.ASN1Primitive;
import org.bouncycastle.asn1.ua.DSTU4145BinaryField;
import org.bouncycastle.asn1.x509.SubjectPublicKeyInfo;
import org.bouncycastle.asn1.ua.DSTU4145ECBinary;
import org.bouncycastle.asn1.ua.DSTU4145NamedCurves;
import org.bouncycastle.asn1.ua.DSTU4145Params;
import org.bouncycastle.asn1.ua.DSTU4145PointEncoder;
import org.bouncycastle.jcajce.provider.asymmetric.dstu.BCDSTU4145PublicKey;
import org.bouncycastle.jce.provider.BouncyCastleProvider;
import org.bouncycastle.math.ec.ECCurve;
import org.bouncycastle.math.ec.ECPoint;
import org.bouncycastle.crypto.params.ECDomainParameters;
import org.bouncycastle.util.BigIntegers;
import org.bouncycastle.util.encoders.Hex;

public class GenDstuEncodings {
  static byte[] reversed(byte[] b) {
    byte[] r = new byte[b.length];
    for (int i = 0; i < b.length; i++) r[i] = b[b.length - 1 - i];
    return r;
  }

  static byte[] tlv(int tag, byte[]... parts) {
    ByteArrayOutputStream body = new ByteArrayOutputStream();
    for (byte[] p : parts) body.writeBytes(p);
    byte[] c = body.toByteArray();
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    out.write(tag);
    if (c.length < 128) {
      out.write(c.length);
    } else if (c.length < 256) {
      out.write(0x81);
      out.write(c.length);
    } else {
      out.write(0x82);
      out.write(c.length >> 8);
      out.write(c.length & 0xff);
    }
    out.writeBytes(c);
    return out.toByteArray();
  }

  // Minimal two's-complement INTEGER of a non-negative value.
  static byte[] integer(BigInteger v) { return tlv(0x02, v.toByteArray()); }

  static byte[] integer(long v) { return integer(BigInteger.valueOf(v)); }

  static void check(boolean ok, String what) {
    if (!ok) throw new IllegalStateException("Bouncy Castle disagrees: " + what);
  }

  public static void main(String[] args) throws Exception {
    Security.addProvider(new BouncyCastleProvider());
    String base = "1.2.804.2.1.1.1.1.3.1.1.2.";
    byte[] dke = DSTU4145Params.getDefaultDKE();
    check(dke.length == 64, "dke length");
    System.out.println("dke " + Hex.toHexString(dke));
    for (int x = 5; x <= 9; x++) {
      ECDomainParameters p = DSTU4145NamedCurves.getByOID(new ASN1ObjectIdentifier(base + x));
      ECCurve.F2m curve = (ECCurve.F2m) p.getCurve();
      int m = curve.getFieldSize();
      int len = (m + 7) / 8;
      byte[] poly = curve.isTrinomial()
          ? integer(curve.getK1())
          : tlv(0x30, integer(curve.getK1()), integer(curve.getK2()), integer(curve.getK3()));
      byte[] field = tlv(0x30, integer(m), poly);
      byte[] b = reversed(BigIntegers.asUnsignedByteArray(len, curve.getB().toBigInteger()));
      byte[] g = reversed(DSTU4145PointEncoder.encodePoint(p.getG()));
      check(g.length == len, "point length");
      byte[] enc = tlv(0x30, field, integer(curve.getA().toBigInteger()), tlv(0x04, b),
                       integer(p.getN()), tlv(0x04, g));

      DSTU4145ECBinary parsed = DSTU4145ECBinary.getInstance(ASN1Primitive.fromByteArray(enc));
      DSTU4145BinaryField f = parsed.getField();
      check(f.getM() == m && f.getK1() == curve.getK1() && f.getK2() == curve.getK2()
                && f.getK3() == curve.getK3(), "field");
      check(parsed.getA().equals(curve.getA().toBigInteger()), "A");
      check(new BigInteger(1, reversed(parsed.getB())).equals(curve.getB().toBigInteger()), "B");
      check(parsed.getN().equals(p.getN()), "n");
      check(DSTU4145PointEncoder.decodePoint(curve, reversed(parsed.getG())).equals(p.getG()),
            "base point");
      System.out.println("ecbinary " + m + " " + Hex.toHexString(enc));

      byte[] oid = new ASN1ObjectIdentifier(base + x).getEncoded();
      byte[] params = tlv(0x30, oid, tlv(0x04, dke));
      check(params.length == 83, "parameter length");
      DSTU4145Params kp = DSTU4145Params.getInstance(ASN1Primitive.fromByteArray(params));
      check(kp.getNamedCurve().getId().equals(base + x), "named curve");
      check(Arrays.equals(kp.getDKE(), dke), "dke");
      System.out.println("params " + m + " " + Hex.toHexString(params));
      if (m == 257) {
        ECPoint q = p.getG().multiply(BigInteger.valueOf(7)).normalize();
        byte[] stored = tlv(0x04, reversed(DSTU4145PointEncoder.encodePoint(q)));
        byte[] alg = new ASN1ObjectIdentifier("1.2.804.2.1.1.1.1.3.1.1").getEncoded();
        byte[] bits = new byte[stored.length + 1];
        System.arraycopy(stored, 0, bits, 1, stored.length);
        byte[] spki = tlv(0x30, tlv(0x30, alg, params), tlv(0x03, bits));
        BCDSTU4145PublicKey key =
            (BCDSTU4145PublicKey) BouncyCastleProvider.getPublicKey(SubjectPublicKeyInfo.getInstance(spki));
        check(key.getQ().equals(q), "public point");
        System.out.println("spki257 " + Hex.toHexString(spki) + " " + Hex.toHexString(stored));
      }
    }
  }
}
