// Regenerates kalyna_bc_vectors.h: Kalyna in every mode for all five
// parameter sets, Kupyna-256/384/512, the Kupyna keyed MAC and the DSTU
// 7624 key wrap, all computed by Bouncy Castle (Debian libbcprov-java):
// DSTU7624Engine with CBCBlockCipher, CFBBlockCipher, OFBBlockCipher,
// KCTRBlockCipher, DSTU7624Mac, KGCMBlockCipher, KGMac, KCCMBlockCipher;
// DSTU7564Digest, DSTU7564Mac and DSTU7624WrapEngine.
//
// Only inputs where Bouncy Castle and this module define the same thing
// are generated: CFB with the segment equal to the block; CTR with IVs
// whose lower-half counter does not carry (Bouncy Castle carries through
// the whole block); GCM, GMAC, CCM and the MAC over whole blocks; CCM with
// AAD (without it Bouncy Castle leaves B0 out of the MAC).
//
//   javac -cp /usr/share/java/bcprov.jar -d /tmp GenKalynaVectors.java
//   java -cp /usr/share/java/bcprov.jar:/tmp GenKalynaVectors > kalyna_bc_vectors.h
import java.security.MessageDigest;
import org.bouncycastle.crypto.digests.DSTU7564Digest;
import org.bouncycastle.crypto.engines.DSTU7624Engine;
import org.bouncycastle.crypto.engines.DSTU7624WrapEngine;
import org.bouncycastle.crypto.macs.DSTU7564Mac;
import org.bouncycastle.crypto.macs.DSTU7624Mac;
import org.bouncycastle.crypto.macs.KGMac;
import org.bouncycastle.crypto.modes.CBCBlockCipher;
import org.bouncycastle.crypto.modes.CFBBlockCipher;
import org.bouncycastle.crypto.modes.KCCMBlockCipher;
import org.bouncycastle.crypto.modes.KCTRBlockCipher;
import org.bouncycastle.crypto.modes.KGCMBlockCipher;
import org.bouncycastle.crypto.modes.OFBBlockCipher;
import org.bouncycastle.crypto.params.AEADParameters;
import org.bouncycastle.crypto.params.KeyParameter;
import org.bouncycastle.crypto.params.ParametersWithIV;

public class GenKalynaVectors {
  static byte[] fixed(String tag, int n) throws Exception {
    byte[] out = new byte[n];
    int off = 0;
    for (int i = 0; off < n; i++) {
      byte[] d = MessageDigest.getInstance("SHA-256").digest((tag + "/" + i).getBytes("UTF-8"));
      int k = Math.min(d.length, n - off);
      System.arraycopy(d, 0, out, off, k);
      off += k;
    }
    return out;
  }

  static String q(byte[] b) {
    StringBuilder sb = new StringBuilder("\"");
    for (byte x : b) sb.append(String.format("%02x", x & 0xff));
    return sb.append("\"").toString();
  }

  static byte[] seq(int n) {
    byte[] b = new byte[n];
    for (int i = 0; i < n; i++) b[i] = (byte) i;
    return b;
  }

  static StringBuilder modes = new StringBuilder();

  static void mode(String m, int bs, int param, byte[] key, byte[] iv, byte[] aad, byte[] pt, byte[] ct) {
    modes.append("  {\"").append(m).append("\", ").append(bs).append(", ").append(param).append(", ")
        .append(q(key)).append(", ").append(q(iv)).append(", ").append(q(aad)).append(", ")
        .append(q(pt)).append(", ").append(q(ct)).append("},\n");
  }

  public static void main(String[] a) throws Exception {
    int[][] sets = {{16, 16}, {16, 32}, {32, 32}, {32, 64}, {64, 64}};
    for (int[] s : sets) {
      int bs = s[0], ks = s[1];
      String tag = bs + "/" + ks;
      byte[] key = fixed("key " + tag, ks);
      KeyParameter kp = new KeyParameter(key);
      byte[] pt = fixed("pt " + tag, 3 * bs);
      byte[] iv = fixed("iv " + tag, bs);

      DSTU7624Engine e = new DSTU7624Engine(bs * 8);
      e.init(true, kp);
      byte[] ct = new byte[pt.length];
      for (int i = 0; i < pt.length; i += bs) e.processBlock(pt, i, ct, i);
      mode("ecb", bs, 0, key, new byte[0], new byte[0], pt, ct);

      CBCBlockCipher cbc = new CBCBlockCipher(new DSTU7624Engine(bs * 8));
      cbc.init(true, new ParametersWithIV(kp, iv));
      for (int i = 0; i < pt.length; i += bs) cbc.processBlock(pt, i, ct, i);
      mode("cbc", bs, 0, key, iv, new byte[0], pt, ct.clone());

      CFBBlockCipher cfb = new CFBBlockCipher(new DSTU7624Engine(bs * 8), bs * 8);
      cfb.init(true, new ParametersWithIV(kp, iv));
      for (int i = 0; i < pt.length; i += bs) cfb.processBlock(pt, i, ct, i);
      mode("cfb", bs, bs, key, iv, new byte[0], pt, ct.clone());

      // OFB and CTR stream: 2.5 blocks.
      byte[] spt = fixed("stream " + tag, 2 * bs + bs / 2);
      OFBBlockCipher ofb = new OFBBlockCipher(new DSTU7624Engine(bs * 8), bs * 8);
      ofb.init(true, new ParametersWithIV(kp, iv));
      byte[] sct = new byte[spt.length];
      ofb.processBytes(spt, 0, spt.length, sct, 0);
      mode("ofb", bs, 0, key, iv, new byte[0], spt, sct);

      for (int t = 0; t < 2; t++) {
        byte[] civ = fixed("ctr iv " + tag + " " + t, bs);
        KCTRBlockCipher ctr = new KCTRBlockCipher(new DSTU7624Engine(bs * 8));
        ctr.init(true, new ParametersWithIV(kp, civ));
        byte[] cct = new byte[spt.length];
        ctr.processBytes(spt, 0, spt.length, cct, 0);
        mode("ctr", bs, 0, key, civ, new byte[0], spt, cct);
      }

      for (int blocks = 1; blocks <= 3; blocks++) {
        byte[] msg = fixed("mac " + tag + " " + blocks, blocks * bs);
        DSTU7624Mac mac = new DSTU7624Mac(bs * 8, bs * 8);
        mac.init(kp);
        mac.update(msg, 0, msg.length);
        byte[] out = new byte[bs];
        mac.doFinal(out, 0);
        mode("cmac", bs, bs, key, new byte[0], new byte[0], msg, out);

        KGMac gm = new KGMac(new KGCMBlockCipher(new DSTU7624Engine(bs * 8)), bs * 8);
        gm.init(new ParametersWithIV(kp, iv));
        gm.update(msg, 0, msg.length);
        byte[] gt = new byte[bs];
        gm.doFinal(gt, 0);
        mode("gmac", bs, bs, key, iv, msg, new byte[0], gt);
      }

      byte[] aad = fixed("aad " + tag, bs);
      for (int blocks = 1; blocks <= 2; blocks++) {
        byte[] p = fixed("aead " + tag + " " + blocks, blocks * bs);
        KGCMBlockCipher g = new KGCMBlockCipher(new DSTU7624Engine(bs * 8));
        g.init(true, new AEADParameters(kp, bs * 8, iv, aad));
        byte[] out = new byte[g.getOutputSize(p.length)];
        int n = g.processBytes(p, 0, p.length, out, 0);
        g.doFinal(out, n);
        mode("gcm", bs, bs, key, iv, aad, p, out);
        for (int nb : new int[] {4, 8}) {
          KCCMBlockCipher c = new KCCMBlockCipher(new DSTU7624Engine(bs * 8), nb);
          c.init(true, new AEADParameters(kp, bs * 8, iv, aad));
          byte[] o2 = new byte[c.getOutputSize(p.length)];
          int n2 = c.processBytes(p, 0, p.length, o2, 0);
          c.doFinal(o2, n2);
          mode("ccm", bs, nb, key, iv, aad, p, o2);
        }
      }
    }

    StringBuilder hashes = new StringBuilder();
    int[] lens = {0, 1, 51, 52, 63, 64, 65, 95, 115, 116, 117, 127, 128, 129, 256, 1000};
    for (int bits : new int[] {256, 384, 512}) {
      for (int len : lens) {
        byte[] msg = len <= 256 ? seq(len) : fixed("kupyna " + len, len);
        DSTU7564Digest d = new DSTU7564Digest(bits);
        d.update(msg, 0, msg.length);
        byte[] out = new byte[bits / 8];
        d.doFinal(out, 0);
        hashes.append("  {").append(bits / 8).append(", ").append(q(msg)).append(", ").append(q(out))
            .append("},\n");
      }
    }

    StringBuilder macs = new StringBuilder();
    for (int kl : new int[] {32, 48, 64}) {
      byte[] key = fixed("kupyna mac key " + kl, kl);
      for (int len : new int[] {0, 1, 31, 51, 52, 63, 64, 115, 116, 127, 128, 129, 300}) {
        byte[] msg = len == 31 ? seq(31) : fixed("kupyna mac " + len, len);
        DSTU7564Mac m = new DSTU7564Mac(kl * 8);
        m.init(new KeyParameter(key));
        m.update(msg, 0, msg.length);
        byte[] out = new byte[kl];
        m.doFinal(out, 0);
        macs.append("  {").append(q(key)).append(", ").append(q(msg)).append(", ").append(q(out))
            .append("},\n");
      }
    }

    StringBuilder wraps = new StringBuilder();
    for (int[] s : sets) {
      int bs = s[0], ks = s[1];
      byte[] key = fixed("kw key " + bs + "/" + ks, ks);
      for (int blocks = 1; blocks <= 4; blocks++) {
        byte[] msg = fixed("kw " + bs + "/" + ks + " " + blocks, blocks * bs);
        DSTU7624WrapEngine w = new DSTU7624WrapEngine(bs * 8);
        w.init(true, new KeyParameter(key));
        byte[] out = w.wrap(msg, 0, msg.length);
        wraps.append("  {").append(bs).append(", ").append(q(key)).append(", ").append(q(msg))
            .append(", ").append(q(out)).append("},\n");
      }
    }

    System.out.println("/* Generated by GenKalynaVectors.java in this folder; do not edit.");
    System.out.println(" * Source: Bouncy Castle 1.72 (Debian libbcprov-java). */");
    System.out.println("#ifndef TOLVEX_TESTS_KALYNA_BC_VECTORS_H\n#define TOLVEX_TESTS_KALYNA_BC_VECTORS_H\n");
    System.out.println("/* param: CFB segment, CMAC/GCM/GMAC tag length, CCM length-field size. */");
    System.out.println("struct kalyna_mode_vector { const char *mode; unsigned block, param;");
    System.out.println("  const char *key, *iv, *aad, *pt, *ct; };");
    System.out.println("static const kalyna_mode_vector kKalynaModes[] = {\n" + modes + "};\n");
    System.out.println("struct kupyna_vector { unsigned out_len; const char *msg, *digest; };");
    System.out.println("static const kupyna_vector kKupyna[] = {\n" + hashes + "};\n");
    System.out.println("struct kupyna_mac_vector { const char *key, *msg, *mac; };");
    System.out.println("static const kupyna_mac_vector kKupynaMac[] = {\n" + macs + "};\n");
    System.out.println("struct dstu_kw_vector { unsigned block; const char *key, *msg, *wrapped; };");
    System.out.println("static const dstu_kw_vector kDstuKw[] = {\n" + wraps + "};\n");
    System.out.println("#endif");
  }
}
