// Bouncy Castle side of gen_key_vectors.py: the CMS key-encryption key over
// Kupyna-256 (BC's DSTU7564Digest) for a shared secret Z and user keying
// material, KEK = H(Z || 00 00 00 01 || ECC-CMS-SharedInfo) with the
// SharedInfo { keyInfo = Kalyna key wrap 1.2.804.2.1.1.1.1.1.3.11 with a
// NULL parameter, [0] ukm when there is one, [2] the KEK's bit length }.
//   java GenKupynaKek Z_HEX UKM_HEX...   (one line of KEK hex per UKM; "-" = none)
import java.io.ByteArrayOutputStream;

import org.bouncycastle.crypto.digests.DSTU7564Digest;
import org.bouncycastle.util.encoders.Hex;

public class GenKupynaKek {
  static void der(ByteArrayOutputStream o, int tag, byte[] body) {
    o.write(tag);
    if (body.length < 128) {
      o.write(body.length);
    } else if (body.length < 256) {
      o.write(0x81);
      o.write(body.length);
    } else {
      o.write(0x82);
      o.write(body.length >> 8);
      o.write(body.length & 0xFF);
    }
    o.write(body, 0, body.length);
  }

  public static void main(String[] args) {
    byte[] z = Hex.decode(args[0]);
    for (int i = 1; i < args.length; i++) {
      byte[] ukm = args[i].equals("-") ? new byte[0] : Hex.decode(args[i]);
      ByteArrayOutputStream alg = new ByteArrayOutputStream();
      der(alg, 0x06, Hex.decode("2a8624020101010101030b"));
      der(alg, 0x05, new byte[0]);
      ByteArrayOutputStream si = new ByteArrayOutputStream();
      der(si, 0x30, alg.toByteArray());
      if (ukm.length > 0) {
        ByteArrayOutputStream os = new ByteArrayOutputStream();
        der(os, 0x04, ukm);
        der(si, 0xA0, os.toByteArray());
      }
      ByteArrayOutputStream bits = new ByteArrayOutputStream();
      der(bits, 0x04, new byte[] {0, 0, 1, 0});
      der(si, 0xA2, bits.toByteArray());
      ByteArrayOutputStream seq = new ByteArrayOutputStream();
      der(seq, 0x30, si.toByteArray());
      DSTU7564Digest d = new DSTU7564Digest(256);
      d.update(z, 0, z.length);
      d.update(new byte[] {0, 0, 0, 1}, 0, 4);
      byte[] s = seq.toByteArray();
      d.update(s, 0, s.length);
      byte[] out = new byte[32];
      d.doFinal(out, 0);
      System.out.println(Hex.toHexString(out));
    }
  }
}
