// The offer to import links found on the clipboard, shown once per text.
import { useEffect, useState } from 'react';
import { hostLabel } from '../helpers';
import { rememberHandled } from './clipboardFingerprint';
import { detectClipboardLinks, type ClipboardOffer } from './detectClipboardLinks';

export interface ClipboardOfferProps {
  /** The setting `clipboardImport`: off, the clipboard is not read. */
  enabled: boolean;
  onImport: (urls: string[]) => void;
  detect?: () => Promise<ClipboardOffer | null>;
}

/** Reads the clipboard when shown and whenever the setting changes; late answers are dropped. */
export function ClipboardOfferBar({ enabled, onImport, detect = detectClipboardLinks }: ClipboardOfferProps) {
  const [offer, setOffer] = useState<ClipboardOffer | null>(null);

  useEffect(() => {
    setOffer(null);
    if (!enabled) return;
    let live = true;
    void detect()
      .then((found) => {
        if (live) setOffer(found);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [enabled, detect]);

  if (!offer) return null;
  const several = offer.urls.length > 1;
  const settle = (accept: boolean) => {
    rememberHandled(offer.fingerprint);
    setOffer(null);
    if (accept) onImport(offer.urls);
  };
  return (
    <div className="clipboard-offer" role="status" aria-label="剪贴板链接">
      <span className="clipboard-offer__text">
        {several ? (
          `剪贴板里有 ${offer.urls.length} 条链接，要全部导入吗？`
        ) : (
          <>
            剪贴板里有链接 <strong>{hostLabel(offer.urls[0]!)}</strong>，要导入吗？
          </>
        )}
      </span>
      <button type="button" className="solid-action" onClick={() => settle(true)}>
        {several ? '批量导入' : '导入'}
      </button>
      <button type="button" className="text-action" onClick={() => settle(false)}>
        忽略
      </button>
    </div>
  );
}
