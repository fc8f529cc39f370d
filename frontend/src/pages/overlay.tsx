import '@/styles/overlay.css';
import { mountPage } from '@/lib/api';
import { OverlayPage } from '@/overlay/OverlayPage';

mountPage(<OverlayPage />);
