// An article image over the whole window, with pinch, pan and double-tap zoom.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useModalFocus } from '../../board/focusTrap';
import { Icon } from '../../shell/Icon';
import { initialGesture, pointerCancel, pointerDown, pointerMove, pointerUp, resetZoom, type GestureState } from './lightboxGestures';

export interface ImageLightboxProps {
  src: string;
  /** Whether a click on the backdrop closes the preview. */
  outsideClose: boolean;
  onClose: () => void;
}

export function ImageLightbox({ src, outsideClose, onClose }: ImageLightboxProps) {
  const [gesture, setGesture] = useState<GestureState>(initialGesture);
  const rootRef = useRef<HTMLDivElement | null>(null);
  useModalFocus(rootRef);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        onClose();
      }
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, [onClose]);

  const at = (event: ReactPointerEvent) => ({ x: event.clientX, y: event.clientY });

  return (
    <div
      ref={rootRef}
      className="image-lightbox"
      role="dialog"
      aria-modal="true"
      aria-label="图片预览"
      data-testid="image-lightbox"
      onClick={(event) => {
        if (outsideClose && event.target === event.currentTarget) onClose();
      }}
    >
      <img
        className="image-lightbox__image"
        src={src}
        alt=""
        draggable={false}
        data-scale={gesture.scale}
        style={{
          transform: `translate(${gesture.offset.x}px, ${gesture.offset.y}px) scale(${gesture.scale})`,
        }}
        onClick={(event) => event.stopPropagation()}
        onPointerDown={(event) => {
          event.currentTarget.setPointerCapture?.(event.pointerId);
          setGesture((g) => pointerDown(g, event.pointerId, at(event)));
        }}
        onPointerMove={(event) => setGesture((g) => pointerMove(g, event.pointerId, at(event)))}
        onPointerUp={(event) => {
          const time = event.timeStamp;
          setGesture((g) => pointerUp(g, event.pointerId, at(event), time));
        }}
        onPointerCancel={(event) => setGesture((g) => pointerCancel(g, event.pointerId))}
      />
      <button type="button" className="image-lightbox__close icon-action" aria-label="关闭图片预览" onClick={onClose}>
        <Icon name="close" />
      </button>
      {gesture.scale > 1 ? (
        <button type="button" className="image-lightbox__reset line-action" aria-label="恢复原始大小" onClick={() => setGesture(resetZoom)}>
          1:1
        </button>
      ) : null}
    </div>
  );
}
