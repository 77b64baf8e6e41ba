// Bouncy Castle side of gen_wrap_vectors.py: the DSTU 7624 key wrap (BC's
// DSTU7624WrapEngine) of a message under a Kalyna key.
//   java GenKalynaWrap BLOCK_BYTES KEY_HEX MSG_HEX   -> wrapped hex
// The padded form wraps MSG || its bit length (BLOCK/2 bytes, little-endian)
// || 0x80 || zeros up to a multiple of the block, which gen_wrap_vectors.py
// builds before calling.
import org.bouncycastle.crypto.engines.DSTU7624WrapEngine;
import org.bouncycastle.crypto.params.KeyParameter;
import org.bouncycastle.util.encoders.Hex;

public class GenKalynaWrap {
  public static void main(String[] args) throws Exception {
    int block = Integer.parseInt(args[0]);
    DSTU7624WrapEngine w = new DSTU7624WrapEngine(block * 8);
    w.init(true, new KeyParameter(Hex.decode(args[1])));
    byte[] msg = Hex.decode(args[2]);
    System.out.println(Hex.toHexString(w.wrap(msg, 0, msg.length)));
  }
}
