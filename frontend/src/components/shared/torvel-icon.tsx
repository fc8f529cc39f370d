// Torvel's own icon, the drawing the desktop entry, the windows and the tray show too.
import iconUrl from '../../../assets/icon/torvel.svg';

export function TorvelIcon({ size, className }: { size: number; className?: string }) {
  return <img className={className} src={iconUrl} alt="" width={size} height={size} draggable={false} />;
}
