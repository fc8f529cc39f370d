import '@/styles/mascot.css';
import { mountPage } from '@/lib/api';
import { installErrorLogging, logMascot } from '@/mascot/diagnostics';
import { MascotPage } from '@/mascot/MascotPage';

installErrorLogging();
logMascot(`bootstrap-start href=${window.location.href}`);
if (!document.getElementById('root')) {
  logMascot('bootstrap-missing-root');
  throw new Error('Mascot root element was not found.');
}
mountPage(<MascotPage />);
