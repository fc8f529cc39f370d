import '@/styles/overlay.css';
import { mountPage } from '@/lib/api';

function Page() {
  return <div data-page="overlay" />;
}

mountPage(<Page />);
